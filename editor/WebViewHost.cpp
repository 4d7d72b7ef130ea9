// the X11 declarations of JUCE's window system, for the error handling of the embedded window
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebViewHost.h"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dazive {

namespace {

constexpr int startPollMs = 50;
constexpr int watchPollMs = 200;
// The helper sends its id once WebKit has started and the page is committed: about a second,
// five on a machine that is busy building.
constexpr juce::uint32 idTimeoutMs = 15000;
// The helper needs about 150 ms after end of input to let WebKit store the page's data and end
// its processes; SIGTERM takes the same orderly way out, SIGKILL is the last resort.
constexpr int exitWaitMs = 300;
constexpr int termWaitMs = 1000;

// Any function of this file: its address tells which binary holds this code.
void locateThisBinary() {}

juce::String folderOfThisBinary()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&locateThisBinary), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) !=
            0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return juce::File(juce::String::fromUTF8(map->l_name)).getParentDirectory().getFullPathName();
    // the main program has an empty name in the link map
    return juce::File("/proc/self/exe").getLinkedTarget().getParentDirectory().getFullPathName();
}

// True once the child has ended and is reaped; a host that reaps every child itself leaves us
// ECHILD, and then only the pid's absence tells.
bool reaped(pid_t pid)
{
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD && kill(pid, 0) != 0);
}

// Waits up to `ms` for the child to end.
bool waitForExit(pid_t pid, int ms)
{
    for (int waited = 0;; waited += 10) {
        if (reaped(pid)) return true;
        if (waited >= ms) return false;
        usleep(10 * 1000);
    }
}

// The helper can die at any moment, and its window with it. JUCE's XEmbed code keeps making
// requests on that window (attributes, input mask, properties, mapping, moves, focus messages, and
// taking it out again), which the X server answers with BadWindow or BadDrawable; a host's error
// handler, or Xlib's default one, may then end the process: the host. From the moment a window id
// is known until its embedding has been taken down and synced, errors about that window on JUCE's
// display connection are dropped here; every other error goes on to the handler that was there
// before, so a host still sees its own. Xlib keeps one handler for the whole process, so ours sits
// in front only while some window is watched; errors arrive on whichever thread reads a
// connection, hence the lock.
class HelperWindowErrors {
public:
    static void watch(::Display* display, ::Window window)
    {
        const std::lock_guard<std::mutex> lock(mutex());
        auto& s = state();
        s.watched.push_back({display, window});
        if (!s.installed) {
            s.previous = juce::X11Symbols::getInstance()->xSetErrorHandler(&filter);
            s.installed = true;
        }
    }

    /** Call once nothing will touch the window any more, after a sync of the display: errors of
        earlier requests have then arrived. */
    static void unwatch(::Display* display, ::Window window)
    {
        const std::lock_guard<std::mutex> lock(mutex());
        auto& s = state();
        const auto found = std::find(s.watched.begin(), s.watched.end(), Watched{display, window});
        if (found != s.watched.end()) s.watched.erase(found);
        if (!s.watched.empty() || !s.installed) return;
        auto* symbols = juce::X11Symbols::getInstance();
        const auto current = symbols->xSetErrorHandler(s.previous);
        if (current != &filter) {
            // Someone installed a handler over ours since, and may pass errors on to us: keep
            // theirs in place, and ours behind it.
            symbols->xSetErrorHandler(current);
            return;
        }
        s.previous = nullptr;
        s.installed = false;
    }

private:
    struct Watched {
        ::Display* display;
        ::Window window;
        bool operator==(const Watched& o) const { return display == o.display && window == o.window; }
    };
    struct State {
        std::vector<Watched> watched;
        XErrorHandler previous = nullptr;
        bool installed = false;
    };

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static State& state()
    {
        static State s;
        return s;
    }

    static int filter(::Display* display, XErrorEvent* error)
    {
        XErrorHandler next = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex());
            const auto& s = state();
            for (const auto& w : s.watched)
                if (w.display == display && w.window == error->resourceid) return 0;
            next = s.previous;
        }
        return next != nullptr && next != &filter ? next(display, error) : 0;
    }
};

::Display* juceDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

void syncDisplay()
{
    if (auto* display = juceDisplay()) {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xSync(display, False);
    }
}

// JUCE's XEmbed code answers a ConfigureNotify of the embedded window with a message that holds a
// plain pointer into the component; deleting the component before that message has run would use
// it after its end. Components taken down wait here until every message posted before them has
// run. JUCE deletes this holder at shutdown before its window system (the holder is created
// later), so a component whose message never ran still goes while X is there.
class RetiredEmbeds : private juce::DeletedAtShutdown {
public:
    static void retire(std::unique_ptr<juce::XEmbedComponent> component)
    {
        if (instance == nullptr) instance = new RetiredEmbeds();
        const auto serial = ++instance->lastSerial;
        instance->waiting.push_back({serial, std::move(component)});
        juce::MessageManager::callAsync([serial] {
            if (instance == nullptr) return;
            auto& w = instance->waiting;
            w.erase(std::remove_if(w.begin(), w.end(), [serial](const auto& r) { return r.serial <= serial; }),
                    w.end());
        });
    }

private:
    struct Retired {
        juce::uint64 serial;
        std::unique_ptr<juce::XEmbedComponent> component;
    };
    ~RetiredEmbeds() override { instance = nullptr; }

    inline static RetiredEmbeds* instance = nullptr;
    juce::uint64 lastSerial = 0;
    std::vector<Retired> waiting;
};

void closeFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

WebViewHost::WebViewHost()
{
    setOpaque(true);
    openInBrowser.onClick = [this] {
        if (root.isNotEmpty()) juce::URL(root).launchInDefaultBrowser();
    };
    addChildComponent(openInBrowser);
    startTimer(startPollMs);
}

WebViewHost::~WebViewHost()
{
    stopTimer();
    // the embedded window goes back to the root window before its program ends
    takeDownEmbedding();
    stopHelper();
}

void WebViewHost::setLinkRoot(const juce::String& rootUrl)
{
    root = rootUrl;
}

juce::String WebViewHost::helperPath()
{
    if (const char* path = getenv("DAZIVE_WEBVIEW"); path != nullptr && path[0] != '\0')
        return juce::String::fromUTF8(path);
    return folderOfThisBinary() + "/dazive-webview";
}

void WebViewHost::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(21, 17, 12));
    if (phase != Phase::failed) return;
    g.setColour(juce::Colour(236, 228, 214));
    g.setFont(18.0f);
    auto text = getLocalBounds().withSizeKeepingCentre(juce::jmin(getWidth(), 640), 60).translated(0, -40);
    g.drawFittedText(pageViewEnded ? "The page view stopped." : "The page view could not start.", text,
                     juce::Justification::centred, 2);
}

void WebViewHost::resized()
{
    if (embedded != nullptr) embedded->setBounds(embedBounds());
    openInBrowser.setBounds(getLocalBounds().withSizeKeepingCentre(180, 36).translated(0, 20));
}

juce::Rectangle<int> WebViewHost::embedBounds() const
{
    return getLocalBounds().withSize(juce::jmax(1, getWidth()), juce::jmax(1, getHeight()));
}

void WebViewHost::timerCallback()
{
    switch (phase) {
    case Phase::idle:
        // PR_SET_PDEATHSIG in the helper follows the thread that started it: this must be the
        // message thread, which lives as long as the host's GUI does.
        if (isShowing() && root.isNotEmpty()) startHelper();
        break;
    case Phase::waitingForId: readWindowId(); break;
    case Phase::embedded:
        if (helperExited()) fail("the page view ended");
        break;
    case Phase::failed: stopTimer(); break;
    }
}

void WebViewHost::startHelper()
{
    const juce::String path = helperPath();
    if (!juce::File(path).existsAsFile()) {
        fail("no helper program at " + path);
        return;
    }

    // A socket for its input, so that writing to a helper that has died cannot raise SIGPIPE in
    // the host (send with MSG_NOSIGNAL); a pipe for its output.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0) close(fd);
        fail("no pipes for the helper");
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // nothing of the host's (sockets, audio devices, other pipes) reaches the helper
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "DAZIVE_PARENT_PID=", 18) != 0) environment.emplace_back(*e);
    environment.push_back("DAZIVE_PARENT_PID=" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string program = path.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[1]);
    close(output[1]);
    if (spawnError != 0) {
        close(input[0]);
        close(output[0]);
        fail("the helper could not start: " + juce::String(std::strerror(spawnError)));
        return;
    }

    helperPid = pid;
    helperInput = input[0];
    helperOutput = output[0];
    fcntl(helperOutput, F_SETFL, fcntl(helperOutput, F_GETFL) | O_NONBLOCK);

    const std::string line = root.toStdString() + "\n";
    if (send(helperInput, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) {
        fail("the helper did not take the link address");
        return;
    }
    idText.clear();
    idDeadlineMs = juce::Time::getMillisecondCounter() + idTimeoutMs;
    phase = Phase::waitingForId;
}

void WebViewHost::readWindowId()
{
    char buffer[64];
    for (;;) {
        const ssize_t n = read(helperOutput, buffer, sizeof buffer);
        if (n > 0) {
            idText.append(buffer, (size_t)n);
            if (idText.size() > 32) break; // no window id is that long
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EAGAIN: nothing yet; 0: the helper closed its output
    }

    const auto newline = idText.find('\n');
    if (newline != std::string::npos) {
        const std::string digits = idText.substr(0, newline);
        const bool valid = !digits.empty() && digits.size() <= 20 &&
                           digits.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long windowId = valid ? std::stoul(digits) : 0;
        closeFd(helperOutput);
        if (windowId == 0) fail("the helper sent no window id");
        else embed(windowId);
        return;
    }
    if (idText.size() > 32) fail("the helper sent no window id");
    else if (helperExited()) fail("the helper ended before showing the page");
    else if (juce::Time::getMillisecondCounter() > idDeadlineMs) fail("the helper sent no window id in time");
}

void WebViewHost::embed(unsigned long windowId)
{
    auto* display = juceDisplay();
    if (display == nullptr) {
        fail("no X display to embed into");
        return;
    }
    // from here on the helper may die under any request on its window
    HelperWindowErrors::watch(display, windowId);
    watchedWindow = windowId;
    embedded = std::make_unique<juce::XEmbedComponent>(windowId, true, false);
    // Sized before it joins the window: JUCE gives its X window the component's size when it
    // does, and an X window of size 0 is an error (BadValue) that ends a host without a handler.
    embedded->setBounds(embedBounds());
    addAndMakeVisible(*embedded);
    phase = Phase::embedded;
    startTimer(watchPollMs);
}

void WebViewHost::fail(const juce::String& why)
{
    DBG("web view: " << why);
    juce::ignoreUnused(why);
    pageViewEnded = phase == Phase::embedded; // the page had shown: it stopped, it did not fail to start
    takeDownEmbedding();
    stopHelper();
    phase = Phase::failed;
    openInBrowser.setEnabled(root.isNotEmpty());
    openInBrowser.setVisible(true);
    resized();
    repaint();
}

void WebViewHost::takeDownEmbedding()
{
    if (embedded != nullptr) {
        // Back to the root window, ending with a sync: no request on the helper's window follows.
        embedded->removeClient();
        removeChildComponent(embedded.get());
        RetiredEmbeds::retire(std::move(embedded));
    }
    if (watchedWindow != 0) {
        syncDisplay(); // the errors of every request made so far have arrived
        HelperWindowErrors::unwatch(juceDisplay(), watchedWindow);
        watchedWindow = 0;
    }
}

bool WebViewHost::helperExited()
{
    if (helperPid <= 0) return true;
    if (!reaped(helperPid)) return false;
    helperPid = -1;
    return true;
}

void WebViewHost::stopHelper()
{
    closeFd(helperOutput);
    closeFd(helperInput); // end of input: the helper's orderly way out
    if (helperPid <= 0) return;
    if (!waitForExit(helperPid, exitWaitMs)) {
        kill(helperPid, SIGTERM);
        if (!waitForExit(helperPid, termWaitMs)) {
            kill(helperPid, SIGKILL);
            waitpid(helperPid, nullptr, 0);
        }
    }
    helperPid = -1;
}

} // namespace dazive

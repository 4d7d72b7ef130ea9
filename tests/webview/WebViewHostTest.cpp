// WebViewHost in a real window under Xvfb. With the real helper ("embeds", driven by host.test.mjs,
// which serves the page and watches it): its window is embedded, it got the link root on its input
// (not its command line), our pid in its environment and none of our other descriptors, and it
// ends with its WebKit processes when the component goes. With a helper that is missing, ends at
// once, answers no id or says nothing, or dies while embedded: the fallback message and its button.
// A host that keeps its own X error handler still gets its own errors while a helper's window is
// embedded, and none of the dead window's ("others_errors_reach_the_host"); a window that is gone
// before it is embedded leaves the fallback ("dead_window", with tests/webview/dying-helper.c).
// "stress CYCLES" opens, resizes, closes and reopens the window CYCLES times while dying-helper
// kills the helper at random moments (scripts/stress-helper-death.sh runs it at length).
// Usage: webview_host_test CASE, with DAZIVE_WEBVIEW naming the helper to run; one case a process.
// "embeds" takes the link root from DAZIVE_TEST_LINK_ROOT, prints "embedded" and then follows
// commands on stdin: "size W H" resizes the component, "close" closes the window.
// JUCE's X11 declarations: the error cases make requests on JUCE's own display connection
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WebViewHost.h"

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

const juce::String linkRoot = juce::SystemStats::getEnvironmentVariable(
    "DAZIVE_TEST_LINK_ROOT", "http://127.0.0.1:9/0123456789abcdef0123456789abcdef/");
const juce::String token = linkRoot.trimCharactersAtEnd("/").fromLastOccurrenceOf("/", false, false);

struct Process {
    int pid;
    juce::String comm;
};

std::vector<Process> allProcesses(std::map<int, int>* parents)
{
    std::vector<Process> found;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories)) {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0) continue;
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const int close = stat.lastIndexOfChar(')');
        if (close < 0) continue;
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
        if (fields.size() < 2 || fields[0] == "Z") continue;
        found.push_back({pid, stat.substring(stat.indexOfChar('(') + 1, close)});
        (*parents)[pid] = fields[1].getIntValue();
    }
    return found;
}

std::vector<Process> descendantsOf(int root)
{
    std::map<int, int> parents;
    const auto all = allProcesses(&parents);
    std::vector<Process> found;
    for (const auto& p : all)
        for (int up = parents[p.pid]; up > 1; up = parents.count(up) != 0 ? parents[up] : 0)
            if (up == root) {
                found.push_back(p);
                break;
            }
    return found;
}

bool alive(int pid)
{
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const int close = stat.lastIndexOfChar(')');
    return close >= 0 && stat[close + 2] != 'Z';
}

juce::String procText(int pid, const char* name)
{
    juce::MemoryBlock data;
    juce::File("/proc/" + juce::String(pid) + "/" + name).loadFileAsData(data);
    // NUL-separated entries, one a line
    auto* bytes = static_cast<char*>(data.getData());
    std::replace(bytes, bytes + data.getSize(), '\0', '\n');
    return juce::String::fromUTF8(bytes, (int)data.getSize());
}

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
    if (!ok) ++failures;
}

struct HostWindow : juce::DocumentWindow {
    HostWindow() : juce::DocumentWindow("web view host", juce::Colours::black, 0)
    {
        host.setLinkRoot(linkRoot);
        host.setSize(800, 500);
        setContentNonOwned(&host, true);
        setUsingNativeTitleBar(false);
        setVisible(true);
    }
    dazive::WebViewHost host;
};

// Polls `ready` every 20 ms, then runs `then` once it holds or the time is up.
struct Wait : juce::Timer {
    std::function<bool()> ready;
    std::function<void()> then;
    juce::uint32 deadline = 0;
    void timerCallback() override
    {
        if (ready() || juce::Time::getMillisecondCounter() > deadline) {
            stopTimer();
            auto next = std::move(then);
            next();
        }
    }
};

Wait waiting;

void waitFor(int timeoutMs, std::function<bool()> ready, std::function<void()> then)
{
    waiting.ready = std::move(ready);
    waiting.then = std::move(then);
    waiting.deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    waiting.startTimer(20);
}

void finish()
{
    juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue(failures == 0 ? 0 : 1);
    juce::JUCEApplicationBase::quit();
}

juce::TextButton* fallbackButton(juce::Component& host)
{
    for (auto* child : host.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            if (button->getButtonText() == "Open in browser") return button;
    return nullptr;
}

std::unique_ptr<HostWindow> window;

// Lines from stdin, read without blocking.
struct Commands : juce::Timer {
    std::string pending;
    std::function<void(const juce::String&)> onLine;
    void start(std::function<void(const juce::String&)> f)
    {
        onLine = std::move(f);
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        startTimer(20);
    }
    void timerCallback() override
    {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) pending.append(buffer, (size_t)n);
        if (n == 0) pending += "\nclose\n"; // end of input closes too
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const juce::String line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (line.isNotEmpty()) onLine(line);
        }
    }
};

Commands commands;

// Resident memory of the helper and its WebKit processes, in MB.
double residentMb(int helper, const std::vector<Process>& webkit)
{
    double kb = 0;
    std::vector<int> pids{helper};
    for (const auto& p : webkit) pids.push_back(p.pid);
    for (int pid : pids)
        for (const auto& line : juce::StringArray::fromLines(procText(pid, "status")))
            if (line.startsWith("VmRSS:")) kb += line.substring(6).trim().getDoubleValue();
    return kb / 1024.0;
}

void closeAndCheck(int helper, std::vector<Process> webkit)
{
    std::printf("figure: helper and WebKit resident memory %.0f MB\n", residentMb(helper, webkit));
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    window.reset();
    std::printf("figure: closing the window took %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - closing);
    check(!alive(helper), "the helper has ended when the component is gone");
    auto webkitLeft = [webkit] {
        for (const auto& p : webkit)
            if (alive(p.pid)) return true;
        return false;
    };
    waitFor(
        2000, [=] { return !webkitLeft(); },
        [=] {
            check(!webkitLeft(), "no WebKit process outlives it");
            finish();
        });
}

void embedsAndEndsTheHelper()
{
    // a descriptor of ours that the helper must not inherit
    static const auto marker = juce::File::createTempFile(".dazive-marker");
    marker.create();
    static const int markerFd = open(marker.getFullPathName().toRawUTF8(), O_RDONLY);

    window = std::make_unique<HostWindow>();
    static std::vector<Process> webkit;
    static int helper = 0;
    waitFor(
        40000,
        [] {
            if (!window->host.isEmbedded() || window->host.hasFailed()) return window->host.hasFailed();
            webkit.clear();
            for (const auto& p : descendantsOf(getpid())) {
                if (p.comm == "dazive-webview") helper = p.pid;
                if (p.comm.startsWith("WebKit")) webkit.push_back(p);
            }
            return helper != 0 && webkit.size() >= 2;
        },
        [] {
            check(window->host.isEmbedded(), "the helper's window is embedded");
            check(helper != 0 && webkit.size() >= 2, "the helper runs WebKit's web and network processes");
            if (!window->host.isEmbedded() || helper == 0) {
                finish();
                return;
            }
            check(!procText(helper, "cmdline").contains(token), "the token is not on the helper's command line");
            check(procText(helper, "environ").contains("DAZIVE_PARENT_PID=" + juce::String(getpid()) + "\n"),
                  "the helper knows its parent's pid");
            bool inherited = false;
            for (const auto& fd :
                 juce::RangedDirectoryIterator(juce::File("/proc/" + juce::String(helper) + "/fd"), false))
                inherited = inherited || fd.getFile().getLinkedTarget() == marker;
            check(!inherited, "the helper inherits none of the host's other descriptors");
            close(markerFd);
            marker.deleteFile();

            std::printf("embedded\n");
            std::fflush(stdout);
            commands.start([](const juce::String& line) {
                const auto words = juce::StringArray::fromTokens(line, " ", "");
                if (words[0] == "size" && window != nullptr) {
                    window->host.setSize(words[1].getIntValue(), words[2].getIntValue());
                } else if (words[0] == "close" && window != nullptr) {
                    commands.stopTimer();
                    closeAndCheck(helper, webkit);
                }
            });
        });
}

// Sets Xlib's error handler; nullptr is Xlib's default, which ends the process on any X error, as
// in a host that installs no handler of its own. JUCE's window system, which puts a handler of its
// own in place in a program of JUCE's, starts first, so that the one set here is the host's.
XErrorHandler setXErrorHandler(XErrorHandler handler)
{
    juce::XWindowSystem::getInstance();
    return juce::X11Symbols::getInstance()->xSetErrorHandler(handler);
}

// A desktop's window manager creates the atoms of its protocols; JUCE only looks them up and, on a
// bare Xvfb, sends requests with atom 0. Create them, on a connection kept open so that the server
// does not reset when JUCE's is the only other one.
const struct WindowManagerAtoms {
    WindowManagerAtoms()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
        if (x11 == nullptr) return;
        auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
        auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(x11, "XSync"));
        display = open != nullptr ? open(nullptr) : nullptr;
        if (display == nullptr || intern == nullptr || sync == nullptr) return;
        for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                 "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE",
                                 "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
                                 "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS",
                                 "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"})
            intern(display, name, 0);
        sync(display, 0);
    }
    void* display = nullptr; // held here for the program's life (the leak checker sees it kept)
} windowManagerAtoms;

void survivesTheHelpersDeath()
{
    setXErrorHandler(nullptr);
    window = std::make_unique<HostWindow>();
    static int helper = 0;
    waitFor(
        40000,
        [] {
            if (!window->host.isEmbedded()) return window->host.hasFailed();
            for (const auto& p : descendantsOf(getpid()))
                if (p.comm == "dazive-webview") helper = p.pid;
            return helper != 0;
        },
        [] {
            check(window->host.isEmbedded() && helper != 0, "the helper's window is embedded");
            if (helper == 0) {
                finish();
                return;
            }
            kill(helper, SIGKILL);
            waitFor(
                10000, [] { return window->host.hasFailed(); },
                [] {
                    check(window->host.hasFailed() && !window->host.isEmbedded(),
                          "a helper that dies leaves the fallback, and the host running");
                    window.reset();
                    finish();
                });
        });
}

// Errors that reach the host's own handler: what a host's handler saw while ours was in front.
std::vector<XErrorEvent> hostSaw;
int recordError(::Display*, XErrorEvent* error)
{
    hostSaw.push_back(*error);
    return 0;
}

int dazivesWebViewHelper()
{
    for (const auto& p : descendantsOf(getpid()))
        if (p.comm == "dazive-webview") return p.pid;
    return 0;
}

void othersErrorsReachTheHost()
{
    setXErrorHandler(&recordError);
    window = std::make_unique<HostWindow>();
    waitFor(
        40000, [] { return window->host.isEmbedded() || window->host.hasFailed(); },
        [] {
            check(window->host.isEmbedded(), "the helper's window is embedded");
            const int helper = dazivesWebViewHelper();
            if (!window->host.isEmbedded() || helper == 0) {
                finish();
                return;
            }
            // A request of the host's own on a window that does not exist, while the helper's window
            // is embedded: the host's handler must see its error.
            auto* display = juce::XWindowSystem::getInstance()->getDisplay();
            const ::Window noSuchWindow = 0x3ffffff;
            {
                juce::XWindowSystemUtilities::ScopedXLock xLock;
                juce::X11Symbols::getInstance()->xMapWindow(display, noSuchWindow);
                juce::X11Symbols::getInstance()->xSync(display, False);
            }
            check(hostSaw.size() == 1 && hostSaw[0].resourceid == noSuchWindow,
                  "the host's own X error reaches its handler while the helper's window is embedded");
            hostSaw.clear();
            kill(helper, SIGKILL);
            waitFor(
                30000, [] { return window->host.hasFailed(); },
                [] {
                    check(window->host.hasFailed(), "a helper that dies leaves the fallback");
                    window.reset();
                    check(hostSaw.empty(), "no error about the dead helper's window reaches the host's handler (" +
                                               juce::String((int)hostSaw.size()) + " did)");
                    check(setXErrorHandler(&recordError) == &recordError,
                          "and the host's handler is the one in place again");
                    finish();
                });
        });
}

// With DAZIVE_WEBVIEW naming dying-helper in mode dead-id: the window id arrives after its window
// has gone, and embedding it must not end a host without an X error handler.
void embedsADeadWindow()
{
    setXErrorHandler(nullptr);
    window = std::make_unique<HostWindow>();
    waitFor(
        60000, [] { return window->host.hasFailed(); },
        [] {
            check(window->host.hasFailed() && !window->host.isEmbedded(),
                  "a window that is gone when it is embedded leaves the fallback, and the host running");
            window.reset();
            finish();
        });
}

// Opens the window, resizes it at random, closes it after a random time and opens it again, CYCLES
// times, in a host without an X error handler, while dying-helper kills each helper at a random
// moment. A helper that died while the window was open must leave the fallback.
struct Stress : juce::Timer {
    int cycles = 0;
    int cycle = 0;
    juce::Random random{juce::Time::currentTimeMillis()};
    double closeAtMs = 0;
    double nextResizeMs = 0;
    double nextLookMs = 0;
    bool helperSeen = false;
    int diedWhileOpen = 0;

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    static bool helperRunning()
    {
        for (const auto& p : descendantsOf(getpid()))
            if (p.comm == "dying-helper") return true;
        return false;
    }

    void open()
    {
        window = std::make_unique<HostWindow>();
        helperSeen = false;
        closeAtMs = now() + random.nextInt({50, 5000});
        nextResizeMs = now() + random.nextInt({10, 200});
        nextLookMs = now();
        startTimer(5);
    }

    void timerCallback() override
    {
        const double t = now();
        if (t >= nextResizeMs) {
            window->host.setSize(random.nextInt({300, 1200}), random.nextInt({200, 800}));
            nextResizeMs = t + random.nextInt({5, 150});
        }
        if (t >= nextLookMs) {
            helperSeen = helperSeen || helperRunning();
            nextLookMs = t + 25;
        }
        if (t < closeAtMs) return;
        stopTimer();
        if (helperSeen && !helperRunning() && !window->host.hasFailed()) {
            // died a moment ago: the host notices at its next look (every 200 ms)
            ++diedWhileOpen;
            waitFor(
                30000, [] { return window->host.hasFailed(); },
                [this] {
                    check(window->host.hasFailed(), "cycle " + juce::String(cycle) + ": the fallback shows");
                    close();
                });
            return;
        }
        if (window->host.hasFailed()) ++diedWhileOpen;
        close();
    }

    void close()
    {
        window.reset();
        if (++cycle < cycles) {
            open();
            return;
        }
        std::printf("stress: %d cycles, %d helpers died while their window was open and left the fallback\n", cycles,
                    diedWhileOpen);
        finish();
    }
};

Stress stress;

void fallsBack(const juce::String& what)
{
    window = std::make_unique<HostWindow>();
    waitFor(
        30000, [] { return window->host.hasFailed() || window->host.isEmbedded(); },
        [what] {
            check(window->host.hasFailed() && !window->host.isEmbedded(), what + ": the fallback shows");
            auto* button = fallbackButton(window->host);
            check(button != nullptr && button->isVisible() && button->isEnabled(),
                  "with its button to open the page in a browser");
            const auto image = window->host.createComponentSnapshot(window->host.getLocalBounds());
            check(image.getPixelAt(5, 5) == juce::Colour(21, 17, 12), "on the page's background colour");
            bool light = false;
            for (int y = 0; y < image.getHeight() && !light; ++y)
                for (int x = 0; x < image.getWidth() && !light; ++x)
                    light = image.getPixelAt(x, y).getBrightness() > 0.7f;
            check(light, "with a light message");
            check(descendantsOf(getpid()).empty(), "and no helper left running");
            window.reset();
            finish();
        });
}

} // namespace

struct WebViewHostTest : juce::JUCEApplication {
    const juce::String getApplicationName() override { return "webview_host_test"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void initialise(const juce::String& commandLine) override
    {
        const auto which = commandLine.trim().unquoted();
        if (which == "embeds") embedsAndEndsTheHelper();
        else if (which == "helper_dies") survivesTheHelpersDeath();
        else if (which == "others_errors_reach_the_host") othersErrorsReachTheHost();
        else if (which == "dead_window") embedsADeadWindow();
        else if (which.startsWith("stress")) {
            setXErrorHandler(nullptr);
            stress.cycles = juce::jmax(1, which.fromFirstOccurrenceOf(" ", false, false).getIntValue());
            stress.open();
        } else if (which.startsWith("fallback")) fallsBack(which);
        else {
            std::printf("unknown case %s\n", which.toRawUTF8());
            setApplicationReturnValue(2);
            quit();
        }
    }
    void shutdown() override { window.reset(); }
};

START_JUCE_APPLICATION(WebViewHostTest)

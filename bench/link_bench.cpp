// The page link's cost on the message thread: building and sending one "fromPlugin" batch of the
// default sound (300 beads) to a connected page socket, and the bytes per second that the batches
// cost at the editor's 33 ms tick. Prints `<figure> <case> <value>` lines. Times are the thread's
// CPU time, so that other work on a shared machine does not count.
#include "Editor.h"
#include "PageSession.h"
#include "Processor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts only the calling thread, so the draining reader and time spent asleep stay out of the
// figures.
double threadCpuSec()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/** A page socket that reads and drops everything, counting the bytes. */
class DrainingClient {
public:
    // Connects and performs the WebSocket handshake before returning. A failed connect or a short
    // write returns early, leaving `upgraded` false and no reader running.
    DrainingClient(int port, const std::string& token)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request = "GET /" + token + "/link HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                    "Origin: http://" +
                                    host + "\r\n\r\n";
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
        std::string response;
        // The response is read one byte at a time up to its blank line, so that no bytes of the
        // following frames are swallowed before the reader starts counting.
        char c;
        while (response.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) response += c;
        upgraded = response.rfind("HTTP/1.1 101", 0) == 0;
        // From here on only this thread reads the socket, until it closes or fails. The count
        // includes the WebSocket frame headers.
        reader = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += n;
        });
    }

    // The shutdown makes a blocked read return, so the join can finish; the descriptor is closed
    // last because the reader uses it until then.
    ~DrainingClient()
    {
        ::shutdown(fd, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        ::close(fd);
    }

    bool upgraded = false;
    // Atomic because the reader adds to it while main reads it.
    std::atomic<long long> bytes{0};

private:
    int fd = -1;
    std::thread reader;
};

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double sr = 48000;
    constexpr int block = 128;
    constexpr int tickMs = dazive::Editor::tickMs;
    // 48000 * 33 / 1000 is 1584 samples, or 12.375 blocks, cut to 12: each tick is preceded by 32
    // ms of audio.
    const int blocksPerTick = static_cast<int>(sr * tickMs / 1000 / block);

    dazive::Processor proc;
    proc.setPlayConfigDetails(0, 2, sr, block);
    proc.prepareToPlay(sr, block);
    dazive::PageSession session(proc, true);
    if (!session.start()) {
        std::fprintf(stderr, "the link could not listen\n");
        return 1;
    }
    DrainingClient client(session.link().port(), session.link().token());
    // The link may count the socket a little after the client has its answer, so this polls for
    // about a second at most.
    for (int i = 0; i < 100 && session.link().openSockets() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!client.upgraded || session.link().openSockets() == 0) {
        std::fprintf(stderr, "no page socket\n");
        return 1;
    }
    // The client only reads, so the page's "hello" is given here; before it no batch is built.
    session.protocol().handle(juce::JSON::parse(R"({"type":"hello"})"));

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::vector<double> ticks;
    long long batchBytes = 0;
    const int count = 1500;
    for (int t = 0; t < count; ++t) {
        // A note every eighth tick, climbing from 60 to 71 and then starting over at t = 96.
        // Clearing the MIDI buffer after each block keeps the note to the first block of its tick.
        if (t % 8 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60 + (t / 8) % 12, 0.9f), 0);
        for (int b = 0; b < blocksPerTick; ++b) {
            proc.processBlock(buffer, midi);
            midi.clear();
        }
        std::string probe;
        // Only the session's tick is timed, not the audio processing above.
        const double t0 = threadCpuSec();
        session.tick(true);
        ticks.push_back(threadCpuSec() - t0);
        if (t == 10) {
            // a tick without a layout, as the page sees it in steady play
            dazive::PageProtocol copy(proc);
            // A second protocol object has its own "hello" and layout state, so the session's
            // stays as it was.
            copy.handle(juce::JSON::parse(R"({"type":"hello"})"));
            copy.buildBatch(probe); // the first batch carries the layout
            copy.buildBatch(probe);
            // Adds the 33 bytes of the envelope around the batch text.
            batchBytes = static_cast<long long>(probe.size() +
                                                std::string(R"({"event":"fromPlugin","payload":})").size());
        }
    }
    // Gives the reader time to take in what is still under way before its count is printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::sort(ticks.begin(), ticks.end());
    // With 1500 sorted ticks the median is entry 750 and the 99th percentile entry 1485, both
    // turned into microseconds.
    const double median = ticks[ticks.size() / 2] * 1e6;
    const double p99 = ticks[ticks.size() * 99 / 100] * 1e6;
    std::printf("link_batch_us default_300_median %.1f\n", median);
    std::printf("link_batch_us default_300_p99 %.1f\n", p99);
    std::printf("link_batch_bytes default_300 %lld\n", batchBytes);
    // A batch of 3300 bytes every 33 ms would give 100000 bytes per second.
    std::printf("link_bytes_per_sec default_300 %.0f\n", static_cast<double>(batchBytes) * 1000.0 / tickMs);
    std::printf("link_socket_bytes_received default_300 %lld\n", client.bytes.load());
    return 0;
}

// The stand-in controller on a pseudo-terminal: clients open its slave side
// (/dev/pts/N, or a symbolic link to it) as they would open an RS-485 adapter.
#pragma once
#include <string>
#include <vector>

#include "sim/endpoint.h"
#include "sim/wake_pipe.h"

namespace sim {

// The terminal stays usable across clients: the endpoint holds a slave
// descriptor of its own, so the master never sees a hang-up when a client
// closes, and the line stays raw between clients. It watches the slave for
// closes; when the client has gone (its descriptors are closed) it
// clears the exclusive mode the client set (TIOCEXCL outlives the client that
// set it, and would keep every later non-root open out) and discards replies
// nobody read. An opener that is refused and closes again leaves the client
// and its session alone. A reply to a request
// that a client sent just before closing may still reach the next client,
// as on a real line; clients purge before each request.
class PtyEndpoint final : public Endpoint {
public:
    // `linkPath`: also make a symbolic link to the terminal there (empty:
    // none). An existing symbolic link there is replaced; anything else
    // there makes Open fail.
    explicit PtyEndpoint(std::string linkPath = {});
    ~PtyEndpoint() override;
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    bool Open() override;
    std::string Description() const override { return "pty " + slavePath_; }
    const std::string& SlavePath() const { return slavePath_; }

    WaitResult Wait(int timeoutMs, std::vector<std::uint8_t>& in) override;
    bool Send(std::span<const std::uint8_t> bytes) override;
    // A serial line cannot be hung up from the device's end: the session
    // lasts until the client closes the port.
    bool DropSession() override { return false; }
    void Wake() override { wake_.Wake(); }

    // A descriptor that has the terminal open.
    struct Holder {
        int pid = 0;
        int fd = 0;
        bool operator==(const Holder&) const = default;
    };

private:
    bool Fail(const std::string& what, int err);
    bool MakeLink();
    void RemoveLink();
    void ReadNotifications(WaitResult& result);
    void Close();
    std::vector<Holder> Holders() const;

    std::string linkPath_;
    bool linkMade_ = false;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;
    int notify_ = -1;
    WakePipe wake_;
    // The client's descriptors: the first to open, then whoever had the
    // terminal open at the session's first request.
    std::vector<Holder> client_;
    bool clientFromRequest_ = false;
    // Who had the terminal open at the last look.
    std::vector<Holder> last_;
};

}  // namespace sim

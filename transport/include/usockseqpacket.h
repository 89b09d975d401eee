#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "connection.h"
#include "listener.h"

// UNIX-domain SOCK_SEQPACKET endpoint. A message goes out as records of at most half the
// send buffer; a receive reads one record into a buffer of half the receive buffer.
//
// Failures of the system calls are logged to syslog. Whenever an operation fails, errno is
// left as the failing system call set it (logging does not clobber it), so a caller that
// needs the reason can read it right after the call: after a false send or recv, after -1
// from recvInto, and after connect (which leaves errno untouched when it succeeds).
//
// Send and receive wait on the peer in steps of at most a second, so that the stop check
// (setStopCheck) is seen soon whatever the time-out; the time-outs keep the meaning of the
// socket's own (SO_SNDTIMEO, SO_RCVTIMEO): the longest wait for one record. Once stopped, a
// receive that would wait ends at once; a send goes on while the peer keeps taking records in
// and ends once no record passed on the connection for a second.
class USockSeqPacket : public Connection, public Listener {
public:
    // A new, unconnected socket (for connect).
    USockSeqPacket();
    // Adopts a connected descriptor (what accept hands out); -1 makes an empty object.
    explicit USockSeqPacket(int fd);
    // A listening socket at path: whatever file is there is removed first, backlog 1.
    // When any step fails (also a path longer than 107 characters) the socket is closed
    // and getFd() is -1.
    explicit USockSeqPacket(const std::string& path);
    ~USockSeqPacket() override;

    USockSeqPacket(const USockSeqPacket&) = delete;
    USockSeqPacket& operator=(const USockSeqPacket&) = delete;

    bool send(const std::string& message) override;
    bool sendPieces(const std::vector<std::string_view>& pieces) override;
    bool recv(std::string& message) override;
    // Reads one record into the caller's buffer of size bytes, for a reader of many records
    // that keeps one buffer. Returns the record's whole length, which is more than size when
    // the record was cut to fit (its rest is lost, as with recv); 0 when the peer has closed;
    // -1 when the receive failed or was stopped, logged as recv logs it.
    ssize_t recvInto(char* buffer, size_t size);
    void setTimeout(int seconds) override;
    void setStopCheck(StopCheck stopRequested) override;
    int getFd() override;
    // Nothing is read here: the owner reads with recv or accept.
    uint64_t readData() override;
    // A connection that adopts the accepted descriptor; its fd is -1 when accept failed.
    std::unique_ptr<Connection> accept() override;

    // Connects to path, using at most its first 107 characters.
    void connect(const std::string& path);

    // The longest record send writes: a longer message goes out as several records.
    size_t recordSize() const;
    // The size of the buffer recv reads into: a longer record arrives cut.
    size_t receiveSize() const;

private:
    void initSocketBufferSize();

    int fd;
    int sendChunkSize;
    int recvChunkSize;
    StopCheck stopRequested;
    // When a record last passed on this connection, either way: after a stop, the peer's last
    // sign that it follows the exchange.
    std::optional<std::chrono::steady_clock::time_point> lastExchange;
};

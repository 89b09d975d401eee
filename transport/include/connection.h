#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <swss/selectable.h>

// Asked by a send or receive that waits on the peer; true: the owner is stopping (setStopCheck).
using StopCheck = std::function<bool()>;

// One end of an established connection: messages out, one record in, timeouts.
class Connection : public virtual swss::Selectable {
public:
    ~Connection() override = default;

    // True when every byte of the message was written.
    virtual bool send(const std::string& message) = 0;
    // Writes the pieces as one message: the records are exactly those that send() writes for
    // the pieces joined, but the pieces are never copied into one text. True when every byte
    // was written.
    virtual bool sendPieces(const std::vector<std::string_view>& pieces) = 0;
    // Reads one record into message; true on success, also when the peer has closed
    // (message is then empty). On false, message is left as it was.
    virtual bool recv(std::string& message) = 0;
    // Sets the send, then the receive time-out; 0 or a negative value waits without limit.
    virtual void setTimeout(int seconds) = 0;
    // Lets the owner end a send or receive that waits on the peer, whatever the time-out: the
    // check is asked before every wait, and no wait lasts longer than a second. Once it says
    // stop, a receive that would wait gives up at once; a send goes on for as long as the peer
    // keeps taking records in, and gives up once no record passed either way for a second.
    // Either then returns false with errno ECANCELED. An empty check never stops.
    virtual void setStopCheck(StopCheck stopRequested) = 0;
};

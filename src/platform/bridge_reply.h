#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "lib/command_request.h"

namespace vexa {

class MainThread;

// Answers one message of the page's bridge. Resolve and reject may be called
// from any thread; the answer is delivered on the main thread as a JSON
// envelope, {"ok":true,"value":…} or {"ok":false,"error":…}, which the bridge
// script unwraps (WebKit's own error replies would lose `code` and `detail`).
// Made with std::make_shared: an answer on its way holds the reply.
//
// The envelope travels as the reply's error message, a plain text, never as a
// JavaScript value. WebKit reads a reply value in the JavaScript context it
// keeps for received messages, whatever context the value was made in; it
// lets that context go after ten idle seconds and makes a new one on the next
// use. A value made in any other context (the message's own once let go, or
// one of ours) is read across two engines with tables of unique strings of
// their own, and the program died in WTF::StringImpl::hashSlowCase when the
// old engine was torn down. After the message's signal has returned, nothing
// in WebKit's interface reaches its current context, so nothing of
// JavaScriptCore is made or held here.
class BridgeReply final : public CommandReply, public std::enable_shared_from_this<BridgeReply> {
  public:
    BridgeReply(std::shared_ptr<MainThread> main_thread, WebKitScriptMessageReply* reply);
    ~BridgeReply() override;

    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(std::string json_text) override;
    void reject(std::string json_text) override;

  private:
    void deliver(std::string envelope);

    std::shared_ptr<MainThread> main_thread_;
    // Referenced, and touched on the main thread only: an unanswered reply
    // that WebKit frees answers the page itself, which is engine work.
    WebKitScriptMessageReply* reply_;
    std::atomic<bool> answered_{false};
};

}  // namespace vexa

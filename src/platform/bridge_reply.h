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
class BridgeReply final : public CommandReply, public std::enable_shared_from_this<BridgeReply> {
  public:
    // `message` is the value the page posted. The answer is built in its
    // JavaScript context, so no engine of our own is needed for replies; the
    // reference held here keeps that context alive until then.
    BridgeReply(std::shared_ptr<MainThread> main_thread, WebKitScriptMessageReply* reply, JSCValue* message);
    ~BridgeReply() override;

    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(std::string json_text) override;
    void reject(std::string json_text) override;

  private:
    void deliver(std::string envelope);

    std::shared_ptr<MainThread> main_thread_;
    // Referenced, and touched on the main thread only: taking or dropping a
    // reference is engine work as much as answering is.
    WebKitScriptMessageReply* reply_;
    JSCValue* message_;
    std::atomic<bool> answered_{false};
};

}  // namespace vexa

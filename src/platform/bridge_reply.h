#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "lib/command_request.h"

namespace vexa {

// Answers one message of the page's bridge. Resolve and reject may be called
// from any thread; the answer is delivered on the main thread as a JSON
// envelope, {"ok":true,"value":…} or {"ok":false,"error":…}, which the bridge
// script unwraps (WebKit's own error replies would lose `code` and `detail`).
class BridgeReply final : public CommandReply {
  public:
    // `message` is the value the page posted. The answer is built in its
    // JavaScript context, so no engine of our own is needed for replies; the
    // reference held here keeps that context alive until then.
    BridgeReply(WebKitScriptMessageReply* reply, JSCValue* message);
    ~BridgeReply() override;

    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(std::string json_text) override;
    void reject(std::string json_text) override;

  private:
    void deliver(std::string envelope);

    WebKitScriptMessageReply* reply_;
    JSCValue* message_;
    std::atomic<bool> answered_{false};
};

}  // namespace vexa

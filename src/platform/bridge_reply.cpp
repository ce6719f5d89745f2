#include "platform/bridge_reply.h"

#include "models/json_writer.h"
#include "platform/main_thread.h"

namespace vexa {

// Made in the page's message handler, on the main thread.
BridgeReply::BridgeReply(std::shared_ptr<MainThread> main_thread, WebKitScriptMessageReply* reply)
    : main_thread_(std::move(main_thread)), reply_(webkit_script_message_reply_ref(reply)) {}

BridgeReply::~BridgeReply() {
    // The last reference may go on a worker thread. Once the loop has ended
    // the reply is left to the ending process rather than released on a
    // thread it does not belong to.
    main_thread_->run([reply = reply_] { webkit_script_message_reply_unref(reply); });
}

void BridgeReply::resolve(std::string json_text) { deliver("{\"ok\":true,\"value\":" + json_text + "}"); }

void BridgeReply::reject(std::string json_text) { deliver("{\"ok\":false,\"error\":" + json_text + "}"); }

void BridgeReply::deliver(std::string envelope) {
    if (answered_.exchange(true)) return;
    // JavaScriptCore keeps a text that is all ASCII in one byte per character;
    // any other character makes it two bytes per character throughout, which
    // doubles the copy into the page and slows the page's JSON.parse of a long
    // answer (a Chinese title in every row of a history is enough).
    envelope = ascii_json(std::move(envelope));
    // The answer holds this reply until it is sent, or freed unsent.
    main_thread_->run([self = shared_from_this(), envelope = std::move(envelope)] {
        webkit_script_message_reply_return_error_message(self->reply_, envelope.c_str());
    });
}

}  // namespace vexa

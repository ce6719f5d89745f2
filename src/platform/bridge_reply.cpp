#include "platform/bridge_reply.h"

#include "platform/main_thread.h"

namespace vexa {

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* js)
    : reply_(webkit_script_message_reply_ref(reply)), js_(js) {}

BridgeReply::~BridgeReply() {
    // The last reference may go on a worker thread; WebKit objects are released on the main thread.
    WebKitScriptMessageReply* reply = reply_;
    run_on_main([reply] { webkit_script_message_reply_unref(reply); });
}

void BridgeReply::resolve(std::string json_text) { deliver("{\"ok\":true,\"value\":" + json_text + "}"); }

void BridgeReply::reject(std::string json_text) { deliver("{\"ok\":false,\"error\":" + json_text + "}"); }

void BridgeReply::deliver(std::string envelope) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    // A JavaScript context per reply would make and drop a whole engine
    // instance each time, which is slow and has crashed WebKit's allocator.
    run_on_main([reply, js = js_, envelope = std::move(envelope)] {
        JSCValue* value = jsc_value_new_string(js, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
    });
}

}  // namespace vexa

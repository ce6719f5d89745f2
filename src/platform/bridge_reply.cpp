#include "platform/bridge_reply.h"

#include "models/json_writer.h"
#include "platform/main_thread.h"

namespace vexa {

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCValue* message)
    : reply_(webkit_script_message_reply_ref(reply)), message_(JSC_VALUE(g_object_ref(message))) {}

BridgeReply::~BridgeReply() {
    // The last reference may go on a worker thread; WebKit objects are released on the main thread.
    WebKitScriptMessageReply* reply = reply_;
    JSCValue* message = message_;
    run_on_main([reply, message] {
        g_object_unref(message);
        webkit_script_message_reply_unref(reply);
    });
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
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCValue* message = JSC_VALUE(g_object_ref(message_));
    // A JavaScript context made for replies would be a second engine instance
    // in this process (one per reply was slow and crashed WebKit's allocator).
    run_on_main([reply, message, envelope = std::move(envelope)] {
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_object_unref(message);
        webkit_script_message_reply_unref(reply);
    });
}

}  // namespace vexa

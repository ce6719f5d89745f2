/*
 * Builds the page's bridge script by putting a per-run token into a fixed JavaScript text, and
 * makes that token from 16 random bytes written as 32 lowercase hex digits. The script sends each
 * command to the "vexa" message handler as JSON text holding the token, the command and its
 * arguments. It reads the answer envelope from the message of the error the post is rejected with.
 * It then exposes a frozen, non-configurable `window.__vexa`.
 */
#include "platform/bridge_script.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "infrastructure/log/log.h"

namespace vexa {
namespace {

// The script returns early when the handler is missing or `__vexa` already exists, so a second run
// keeps the first bridge. A listener is stored only after the window accepts the listen. `emit`
// copies the handlers before calling them, so an unlisten during dispatch cannot disturb the loop,
// and one throwing handler is logged while the rest still run.
constexpr std::string_view kScript = R"JS((() => {
  const token = "@TOKEN@";
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexa;
  if (!port || window.__vexa) return;
  const listeners = new Map();
  let nextId = 1;

  // The answer, {"ok":…,"value"|"error":…}, arrives as the message of the
  // error the post is rejected with: a plain text, which the window sends
  // without making a script value of its own. A post that is resolved was
  // not answered.
  //
  // A command without arguments gets an empty object, whether they were left
  // out or given as null: the window takes nothing else for no arguments.
  async function invoke(cmd, args) {
    const message = JSON.stringify({ token, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    const text = await port.postMessage(message).then(() => null, (error) => String(error && error.message));
    let envelope = null;
    try { envelope = JSON.parse(text); } catch (error) { envelope = null; }
    if (!envelope || typeof envelope !== 'object') throw new Error('the window did not answer ' + String(cmd));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }

  async function listen(event, handler) {
    await invoke('plugin:event|listen', { event });
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      invoke('plugin:event|unlisten', { event, id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  Object.defineProperty(window, '__vexa', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string script(kScript);
    // Replaces the single "@TOKEN@" (seven characters) in the text. The token lands inside a
    // string literal as it is; the hex digits from new_bridge_token need no escaping there.
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

std::string new_bridge_token() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 only on success; on any failure the program aborts rather than run
    // without a random token.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        log_line("shell", "no random bytes for the bridge token");
        std::abort();
    }
    std::string token;
    for (unsigned char b : bytes) {
        char hex[3];
        // Each byte becomes two lowercase digits, so 0x0a gives "0a" and 16 bytes give 32
        // characters; `hex` holds the two digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

}  // namespace vexa

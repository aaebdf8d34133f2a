// The GTK half of the bridge: takes each page call from the web view's message handler, routes
// it (ipc.cpp), and hands the settled answer back to the page on the main thread, inline or,
// when it is large, stashed for the asset protocol to serve (reply_handover.cpp). The bridge's
// contract with the page: gtk_shell.hpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "main_thread.hpp"

using vorn::base::UniqueHandle;

namespace vorn::shell {
namespace {

using ScriptReplyRef = UniqueHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace

// One page call waiting for its answer. Created and finished on the main thread.
struct GtkShell::PendingReply {
    ScriptReplyRef reply;
    GRef<JSCContext> context;
};

// A call that fails before its answer exists is answered here; one that fails later is
// answered through its answer, which ignores anything after its first settlement.
gboolean GtkShell::on_ipc_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::optional<commands::Reply> answer;
    guard_callback([&] { shell->take_message(value, reply, answer); },
                   [&](const char* why) {
                       const std::string text = std::string("task failed: ") + why;
                       if (answer) {
                           answer->reject(text);
                       } else {
                           webkit_script_message_reply_return_error_message(reply, text.c_str());
                       }
                   });
    return TRUE;
}

void GtkShell::take_message(JSCValue* value, WebKitScriptMessageReply* reply,
                            std::optional<commands::Reply>& answer) {
    auto pending = std::make_unique<PendingReply>(
        PendingReply{ScriptReplyRef(webkit_script_message_reply_ref(reply)),
                     GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
    // The sink may be called on a command worker thread; the answer always goes back to
    // the page from the main thread. Neither arguments nor answers are logged.
    answer.emplace([this, pending = pending.get()](bool ok, std::string text) {
        run_on_main([this, pending, ok, text = std::move(text)]() mutable {
            settle(*pending, ok, std::move(text));
            delete pending;
        });
    });
    (void)pending.release();  // the answer's sink deletes it once the call is settled
    // A message posted as a string is the message's JSON text itself: that form carries
    // integers beyond a double's exact range, which a posted value cannot.
    const GText json(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                : jsc_value_to_json(value, 0));
    if (!json) {
        answer->reject("invalid IPC message: not JSON");
        return;
    }
    auto message = parse_ipc_message(json.get());
    if (!message) {
        answer->reject(message.error());
        return;
    }
    const IpcCaller caller{label_, label_, page_origin_};
    router_->route(std::move(message).value(), caller, *answer);
}

// Hands one settled reply to the page (main thread). Every path hands it over as its last
// step; one that fails before that hands over "task failed: {}" instead.
void GtkShell::settle(PendingReply& pending, bool ok, std::string text) {
    WebKitScriptMessageReply* reply = pending.reply.get();
    guard_callback([&] { hand_over(pending, ok, std::move(text)); },
                   [&](const char* why) {
                       const std::string failed = std::string("task failed: ") + why;
                       webkit_script_message_reply_return_error_message(reply, failed.c_str());
                   });
}

void GtkShell::hand_over(PendingReply& pending, bool ok, std::string text) {
    WebKitScriptMessageReply* reply = pending.reply.get();
    if (!ok) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    } else if (text.size() <= kInlineReplyMax) {
        // Copied into memory that may fail to come (g_bytes_new would end the process): then
        // the call is answered with the failure instead.
        const std::size_t size = text.size();
        void* copy = g_try_malloc(std::max<std::size_t>(size, 1));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, text.data(), size);
        std::string().swap(text);  // the reply's memory back before the engine copies it
        const GBytesRef bytes(g_bytes_new_take(copy, size));
        const GRef<JSCValue> value(
            jsc_value_new_string_from_bytes(pending.context.get(), bytes.get()));
        webkit_script_message_reply_return_value(reply, value.get());
    } else {
        const std::string url = reply_url(stash_.put(std::move(text)));
        keep_stash_tidy();
        const GRef<JSCValue> value(jsc_value_new_object(pending.context.get(), nullptr, nullptr));
        const GRef<JSCValue> member(jsc_value_new_string(pending.context.get(), url.c_str()));
        jsc_value_object_set_property(value.get(), "replyUrl", member.get());
        webkit_script_message_reply_return_value(reply, value.get());
    }
}

// While replies are stashed, a timer drops those never fetched (and tries again on its
// next turn when that fails).
void GtkShell::keep_stash_tidy() {
    if (stash_timer_ != 0) return;
    const auto seconds = static_cast<guint>(kStashedReplyLifetime.count());
    stash_timer_ = g_timeout_add_seconds(
        seconds,
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            return guard_callback(
                [shell]() -> gboolean {
                    if (shell->stash_.expire() > 0) return G_SOURCE_CONTINUE;
                    shell->stash_timer_ = 0;
                    return G_SOURCE_REMOVE;
                },
                [](const char*) -> gboolean { return G_SOURCE_CONTINUE; });
        },
        this);
}

}  // namespace vorn::shell

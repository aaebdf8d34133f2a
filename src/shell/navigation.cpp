// Where the web view may go, and which page it shows: `decide-policy` refuses navigations the
// shell has no business with and subframes of another origin, and the shown page's origin
// follows each committed load. The rules themselves are in protocol.cpp.
#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "protocol.hpp"

namespace vorn::shell {
namespace {

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri != nullptr && !may_navigate_to(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // Subframes can be told apart only here, when their document's response arrives.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && subframe_may_load(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

// A decision that fails is a refusal.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    return guard_callback([&] { return decide_policy(decision, type); },
                          [&](const char*) -> gboolean {
                              webkit_policy_decision_ignore(decision);
                              return TRUE;
                          });
}

// The calls come from the document now shown, so its origin changes only when a new one
// commits. A navigation that never commits (a 204 answer, a download, a cancelled load)
// leaves the shown page, and its origin, as they were. An origin that cannot be told is a
// foreign one.
void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* shell = static_cast<GtkShell*>(self);
    guard_callback(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            shell->page_origin_ = origin_of_page(uri != nullptr ? uri : "");
        },
        [&](const char*) { shell->page_origin_ = CallerOrigin::remote(""); });
}

}  // namespace vorn::shell

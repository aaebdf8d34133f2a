#pragma once
// The page's confirmation, input and alert boxes (window.confirm, prompt, alert), answered by
// the shell's own dialogs: which buttons a box has, what Return gives, and what each way of
// ending a box answers to the page. No GTK here; the window's code builds the dialog from this.
//
// A confirmation defaults to Cancel: Return, Escape and closing the box all answer no, so a
// keystroke meant for the form never accepts what the box asks (a changed certificate, a
// deletion). Only the OK button says yes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

enum class BoxKind {
    Alert,      // one OK; answers nothing
    Confirm,    // OK and Cancel; answers true or false
    Prompt,     // a text field, OK and Cancel; answers the text or null
    LeavePage,  // the page asks before it is left; answers true (leave) or false (stay)
};

// How a box ended: the OK button, the Cancel button, or neither (Escape, the window's close
// button, the box taken down with its window).
enum class BoxResponse { Accept, Cancel, Dismissed };

enum class BoxKey { Return, Escape, Close };

struct BoxAnswer {
    bool confirmed = false;           // Confirm, LeavePage
    std::optional<std::string> text;  // Prompt: the field's text; nothing is null to the page
};

// True for the boxes that have a Cancel button.
bool box_has_cancel(BoxKind kind);

// What a key (or the window's close button) gives when the box opens, before any button has
// the focus: Return presses the default button.
BoxResponse box_response_to(BoxKind kind, BoxKey key);

// The page's answer for the way the box ended; `entry` is the prompt field's text then.
BoxAnswer box_answer(BoxKind kind, BoxResponse response, std::string_view entry);

// The longest message a box shows, in bytes; a longer one is cut at a character boundary and
// ends with "…".
inline constexpr std::size_t kMaxBoxMessage = 4096;

// The page's message as the box shows it.
std::string box_message(std::string_view message);

}  // namespace vorn::shell

#include "script_dialog.hpp"

namespace vorn::shell {

bool box_has_cancel(BoxKind kind) {
    return kind != BoxKind::Alert;
}

BoxResponse box_response_to(BoxKind kind, BoxKey key) {
    if (key != BoxKey::Return) return BoxResponse::Dismissed;
    switch (kind) {
        case BoxKind::Alert:   // its only button
        case BoxKind::Prompt:  // Return in the field takes the text as typed
            return BoxResponse::Accept;
        case BoxKind::Confirm:
        case BoxKind::LeavePage:
            break;
    }
    return BoxResponse::Cancel;
}

BoxAnswer box_answer(BoxKind kind, BoxResponse response, std::string_view entry) {
    BoxAnswer answer;
    const bool accepted = response == BoxResponse::Accept;
    switch (kind) {
        case BoxKind::Alert:
            break;
        case BoxKind::Confirm:
        case BoxKind::LeavePage:
            answer.confirmed = accepted;
            break;
        case BoxKind::Prompt:
            if (accepted) answer.text = std::string(entry);
            break;
    }
    return answer;
}

std::string box_message(std::string_view message) {
    if (message.size() <= kMaxBoxMessage) return std::string(message);
    std::size_t cut = kMaxBoxMessage;
    // Back up over continuation bytes to the start of the character at the cut.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    std::string shown(message.substr(0, cut));
    shown += "\xE2\x80\xA6";
    return shown;
}

}  // namespace vorn::shell

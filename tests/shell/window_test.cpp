// The window's own decisions: where it goes after a resize, and what the page's boxes answer.
#include "plugins/window.hpp"

#include <gtest/gtest.h>

#include <string>

#include "script_dialog.hpp"

namespace vorn::shell {
namespace {

// keep_inside reads each ScreenRect as x, y, width and height. It shifts the frame only as far as
// needed to bring its far edges, then its near edges, inside the area, and shrinks it to the area
// only when it is larger.
TEST(KeepInside, MovesOnlyAsFarAsItMust) {
    const ScreenRect screen{0, 0, 1600, 1000};
    const ScreenRect panel_on_top{0, 32, 1600, 968};  // a desktop panel of 32 px at the top
    const ScreenRect right_monitor{1600, 0, 1280, 1024};
    struct Case {
        const char* what;
        ScreenRect frame;  // the new size at the old place
        ScreenRect area;
        ScreenRect placed;
    };
    // For example, past the right and bottom: 540+1180=1720 is 120 past 1600, so x becomes 420,
    // and 330+800=1130 is 130 past 1000, so y becomes 200. On the second monitor the area ends at
    // 2880 and 1024, so x moves 700 to 1700 and y moves 276 to 224.
    const Case cases[] = {
        {"fits: stays", {540, 100, 1000, 800}, screen, {540, 100, 1000, 800}},
        {"touches both far edges: stays", {420, 200, 1180, 800}, screen, {420, 200, 1180, 800}},
        // The centred sign-in window grown in place: 120 px right and 130 px below the edge.
        {"past the right and bottom", {540, 330, 1180, 800}, screen, {420, 200, 1180, 800}},
        {"past the right only", {900, 10, 1180, 800}, screen, {420, 10, 1180, 800}},
        {"left of the area", {-50, 100, 600, 400}, screen, {0, 100, 600, 400}},
        {"under the panel", {100, 0, 600, 400}, panel_on_top, {100, 32, 600, 400}},
        {"below, with the panel", {100, 700, 600, 400}, panel_on_top, {100, 600, 600, 400}},
        {"larger than the area: shrinks to it", {300, 300, 2000, 1200}, screen, {0, 0, 1600, 1000}},
        {"on a second monitor", {2400, 500, 1180, 800}, right_monitor, {1700, 224, 1180, 800}},
        {"dragged onto the first monitor", {1500, 0, 600, 400}, right_monitor, {1600, 0, 600, 400}},
    };
    // Each row's label is streamed on failure, so a failing case is named rather than only its
    // rectangles shown.
    for (const Case& c : cases) {
        EXPECT_EQ(keep_inside(c.frame, c.area), c.placed) << c.what;
    }
}

// On a Confirm or LeavePage box, Return maps to Cancel rather than Accept, so a stray Enter never
// confirms; only an explicit Accept response makes confirmed true.
TEST(PageBoxes, AConfirmationSaysYesOnlyThroughItsOkButton) {
    struct Case {
        BoxKind kind;
        BoxKey key;
        BoxResponse response;
    };
    const Case keys[] = {
        {BoxKind::Confirm, BoxKey::Return, BoxResponse::Cancel},
        {BoxKind::Confirm, BoxKey::Escape, BoxResponse::Dismissed},
        {BoxKind::Confirm, BoxKey::Close, BoxResponse::Dismissed},
        {BoxKind::LeavePage, BoxKey::Return, BoxResponse::Cancel},
        {BoxKind::LeavePage, BoxKey::Escape, BoxResponse::Dismissed},
        {BoxKind::Prompt, BoxKey::Return, BoxResponse::Accept},
        {BoxKind::Prompt, BoxKey::Escape, BoxResponse::Dismissed},
        {BoxKind::Prompt, BoxKey::Close, BoxResponse::Dismissed},
        {BoxKind::Alert, BoxKey::Return, BoxResponse::Accept},
        {BoxKind::Alert, BoxKey::Escape, BoxResponse::Dismissed},
    };
    for (const Case& c : keys) {
        const BoxResponse r = box_response_to(c.kind, c.key);
        // The enums are cast to int so the failure message can print them.
        EXPECT_EQ(r, c.response) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.key);
    }
    // Every key path through box_response_to must end unconfirmed for both confirming kinds, not
    // just the rows listed above.
    for (BoxKind kind : {BoxKind::Confirm, BoxKind::LeavePage}) {
        for (BoxKey key : {BoxKey::Return, BoxKey::Escape, BoxKey::Close}) {
            EXPECT_FALSE(box_answer(kind, box_response_to(kind, key), "").confirmed);
        }
        EXPECT_FALSE(box_answer(kind, BoxResponse::Cancel, "").confirmed);
        EXPECT_TRUE(box_answer(kind, BoxResponse::Accept, "").confirmed);
        EXPECT_TRUE(box_has_cancel(kind));
    }
    EXPECT_FALSE(box_has_cancel(BoxKind::Alert));
    EXPECT_TRUE(box_has_cancel(BoxKind::Prompt));
}

// Text is carried only when a Prompt is accepted. An accepted empty string stays an empty string,
// unlike nullopt for Cancel or Dismissed, and an Alert carries none even when accepted.
TEST(PageBoxes, APromptAnswersItsTextOrNull) {
    EXPECT_EQ(box_answer(BoxKind::Prompt, BoxResponse::Accept, "3600").text, "3600");
    EXPECT_EQ(box_answer(BoxKind::Prompt, BoxResponse::Accept, "").text, "");
    EXPECT_EQ(box_answer(BoxKind::Prompt, BoxResponse::Cancel, "3600").text, std::nullopt);
    EXPECT_EQ(box_answer(BoxKind::Prompt, BoxResponse::Dismissed, "3600").text, std::nullopt);
    EXPECT_EQ(box_answer(BoxKind::Alert, BoxResponse::Accept, "x").text, std::nullopt);
}

// Messages of up to kMaxBoxMessage bytes pass through whole; longer ones are cut on a UTF-8
// character boundary and marked.
TEST(PageBoxes, ALongMessageIsCutAtACharacter) {
    EXPECT_EQ(box_message("Delete user a@b?"), "Delete user a@b?");
    const std::string fits(kMaxBoxMessage, 'a');
    EXPECT_EQ(box_message(fits), fits);
    // "é" is two bytes; the cut would fall between them.
    std::string split(kMaxBoxMessage - 1, 'a');
    // The two-byte character would start at byte kMaxBoxMessage - 1 and end one byte past the
    // limit. So the cut backs off to kMaxBoxMessage - 1 bytes and appends a three-byte UTF-8
    // marker.
    split += "\xC3\xA9tail";
    const std::string shown = box_message(split);
    // A cut message is therefore at most kMaxBoxMessage bytes of text plus the three-byte marker,
    // whatever the input's length.
    EXPECT_EQ(shown, std::string(kMaxBoxMessage - 1, 'a') + "\xE2\x80\xA6");
    // NOLINTNEXTLINE(bugprone-string-constructor): a message far beyond any box, on purpose
    EXPECT_EQ(box_message(std::string(10'000'000, 'x')).size(), kMaxBoxMessage + 3);
}

}  // namespace
}  // namespace vorn::shell

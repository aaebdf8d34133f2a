// The GTK half of the page's confirmation, input and alert boxes: builds the shell's own dialog
// for each, modal to the window, and hands its answer back to the page. Which buttons a box
// has and what each way of ending it answers: script_dialog.cpp.
#include <string>

#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "script_dialog.hpp"

namespace vorn::shell {
namespace {

BoxKind box_kind(WebKitScriptDialog* dialog) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            return BoxKind::Alert;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return BoxKind::Prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return BoxKind::LeavePage;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            break;
    }
    return BoxKind::Confirm;
}

gint gtk_response(BoxResponse response) {
    switch (response) {
        case BoxResponse::Accept:
            return GTK_RESPONSE_OK;
        case BoxResponse::Cancel:
            return GTK_RESPONSE_CANCEL;
        case BoxResponse::Dismissed:
            break;
    }
    return GTK_RESPONSE_DELETE_EVENT;
}

BoxResponse box_response(gint response) {
    if (response == GTK_RESPONSE_OK) return BoxResponse::Accept;
    if (response == GTK_RESPONSE_CANCEL) return BoxResponse::Cancel;
    return BoxResponse::Dismissed;
}

// Hands the answer to the page; only confirmations and prompts carry one.
void answer_box(WebKitScriptDialog* dialog, BoxKind kind, const BoxAnswer& answer) {
    if (kind == BoxKind::Confirm || kind == BoxKind::LeavePage) {
        webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed ? TRUE : FALSE);
    } else if (kind == BoxKind::Prompt && answer.text) {
        webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
    }
}

// One box on the screen; it holds the page's dialog until the box ends.
struct OpenBox {
    WebKitScriptDialog* dialog;  // referenced
    BoxKind kind;
    GtkEntry* entry;  // Prompt only; owned by the box
    bool answered = false;

    void finish(BoxResponse response) {
        if (answered) return;
        const char* typed = entry != nullptr ? gtk_entry_get_text(entry) : "";
        const BoxAnswer answer = box_answer(kind, response, typed != nullptr ? typed : "");
        answered = true;
        answer_box(dialog, kind, answer);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }

    // The refusal, which needs nothing that could fail.
    void refuse() noexcept {
        if (answered) return;
        answered = true;
        if (kind == BoxKind::Confirm || kind == BoxKind::LeavePage) {
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        }
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    }
};

// The box ends with its first response; a failure to read it answers as Cancel would.
void on_box_response(GtkDialog* box, gint response, gpointer data) {
    auto* open = static_cast<OpenBox*>(data);
    guard_callback([&] { open->finish(box_response(response)); },
                   [&](const char*) { open->refuse(); });
    gtk_widget_destroy(GTK_WIDGET(box));
}

void on_box_destroyed(GtkWidget*, gpointer data) {
    auto* open = static_cast<OpenBox*>(data);
    guard_callback([&] { open->finish(BoxResponse::Dismissed); },
                   [&](const char*) { open->refuse(); });
}

}  // namespace

// The page's confirm(), prompt() and alert(): a dialog of the shell's own, modal to the
// window and titled like it, answered when it ends (the page waits meanwhile; the main loop
// does not). A box that cannot be shown answers as refused: false, or null.
gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    return guard_callback([&]() -> gboolean { return shell->open_box(dialog); },
                          [&](const char*) -> gboolean {
                              answer_box(dialog, box_kind(dialog), BoxAnswer{});
                              return TRUE;
                          });
}

gboolean GtkShell::open_box(WebKitScriptDialog* dialog) {
    const BoxKind kind = box_kind(dialog);
    if (window_ == nullptr) {
        answer_box(dialog, kind, BoxAnswer{});
        return TRUE;
    }
    const char* raw = webkit_script_dialog_get_message(dialog);
    const GText valid(g_utf8_make_valid(raw != nullptr ? raw : "", -1));
    const std::string message = box_message(valid.get());
    const GtkMessageType type = kind == BoxKind::Alert    ? GTK_MESSAGE_INFO
                                : kind == BoxKind::Prompt ? GTK_MESSAGE_OTHER
                                                          : GTK_MESSAGE_QUESTION;
    GtkWidget* box = gtk_message_dialog_new(
        window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window_));
    // Long words (a fingerprint, an address) wrap too, so the box never outgrows the screen.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c != nullptr; c = c->next) {
        if (GTK_IS_LABEL(c->data)) {
            gtk_label_set_line_wrap_mode(GTK_LABEL(c->data), PANGO_WRAP_WORD_CHAR);
        }
    }
    g_list_free(children);
    if (box_has_cancel(kind))
        gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    GtkEntry* entry = nullptr;
    if (kind == BoxKind::Prompt) {
        entry = GTK_ENTRY(gtk_entry_new());
        const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
        gtk_entry_set_text(entry, preset != nullptr ? preset : "");
        gtk_entry_set_activates_default(entry, TRUE);
        gtk_box_pack_start(GTK_BOX(area), GTK_WIDGET(entry), FALSE, FALSE, 0);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(box),
                                    gtk_response(box_response_to(kind, BoxKey::Return)));
    auto* open = new OpenBox{webkit_script_dialog_ref(dialog), kind, entry};
    g_signal_connect(box, "response", G_CALLBACK(&on_box_response), open);
    // However the box goes (with its window, too), the page gets its answer once.
    g_signal_connect_data(
        box, "destroy", G_CALLBACK(&on_box_destroyed), open,
        [](gpointer data, GClosure*) { delete static_cast<OpenBox*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(box);
    if (entry != nullptr) gtk_widget_grab_focus(GTK_WIDGET(entry));
    return TRUE;
}

}  // namespace vorn::shell

// Dialogs: the file chooser and message boxes of the dialog component, and the page's own
// alert and confirm.
#include "platform/text.hpp"
#include "shell/state.hpp"

namespace nimbrel::shell {

// The page's alert and confirm become native message boxes. Under automation WebKit's own
// handling stays, so WebDriver can see and answer them.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* state = static_cast<State*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Returning FALSE leaves WebKit's default handling in place under automation and for prompts
    // and other dialog kinds.
    if (state->automation || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(state->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), state->context.window.title.data());
    // The handler returns before the user answers, so it holds a reference that the response
    // callback drops after closing the dialog.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer user) {
                         auto* d = static_cast<WebKitScriptDialog*>(user);
                         // OK confirms; any other response, including closing the box, answers not
                         // confirmed. The answer is set before close so the page receives it.
                         if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                         webkit_script_dialog_close(d);
                         webkit_script_dialog_unref(d);
                         gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
}

// Shows a native file chooser limited to local files, so the answer is made of local paths.
// Filters are dropped when choosing a folder.
void State::open_dialog(const OpenOptions& options, std::unique_ptr<Responder> responder) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title ? options.title->c_str() : nullptr, GTK_WINDOW(window),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& filter : options.directory ? std::vector<FileFilter>{} : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions)
            gtk_file_filter_add_pattern(f, ext == "*" ? "*" : case_insensitive_pattern(ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
    }
    struct Pending {
        std::unique_ptr<Responder> responder;
        bool multiple;
    };
    // The responder outlives this call on the heap until the chooser answers; the callback takes
    // ownership back and frees it after resolving.
    auto* pending = new Pending{std::move(responder), options.multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer user) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(user));
                         std::vector<std::string> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Each returned name and the list itself are freed here after
                             // conversion with platform::lossy_utf8.
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
                             for (GSList* it = names; it; it = it->next) {
                                 chosen.push_back(platform::lossy_utf8(static_cast<char*>(it->data)));
                                 g_free(it->data);
                             }
                             g_slist_free(names);
                         }
                         // Cancelling leaves `chosen` empty, which open_answer turns into null.
                         p->responder->resolve(open_answer(chosen, p->multiple));
                         // Releases the chooser created above, now that it has answered.
                         g_object_unref(self);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void State::message_box(const MessageOptions& options, bool confirm, std::unique_ptr<Responder> responder) {
    // A confirm box is always a question; otherwise the kind picks warning, error or info.
    GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION
                          : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                          : options.kind == MessageKind::error   ? GTK_MESSAGE_ERROR
                                                                 : GTK_MESSAGE_INFO;
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            options.message.c_str());
    // Without its own title the box takes the window's title.
    gtk_window_set_title(GTK_WINDOW(box),
                         options.title ? options.title->c_str() : std::string(context.window.title).c_str());
    struct Pending {
        std::unique_ptr<Responder> responder;
        bool confirm;
    };
    // The destroy notify frees Pending when the handler is disconnected as the box is destroyed.
    // Resetting the responder after resolving keeps a second response from answering twice. A
    // confirm resolves "true" only for OK; a plain box resolves "null".
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer user) {
                              auto* p = static_cast<Pending*>(user);
                              if (p->responder) {
                                  p->responder->resolve(p->confirm ? (response == GTK_RESPONSE_OK ? "true" : "false")
                                                                   : "null");
                                  p->responder.reset();
                              }
                              gtk_widget_destroy(GTK_WIDGET(self));
                          }),
                          new Pending{std::move(responder), confirm},
                          +[](gpointer user, GClosure*) { delete static_cast<Pending*>(user); }, GConnectFlags{});
    gtk_widget_show(box);
}

}  // namespace nimbrel::shell

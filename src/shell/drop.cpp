// Drag and drop, handled here so WebKit never opens a dropped file as a page: the paths reach
// the page as shell://drag-enter, shell://drag-leave and shell://drop events.
#include "shell/state.hpp"

namespace nimbrel::shell {

namespace {

GtkTargetList* uri_targets() {
    static GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    return gtk_target_list_new(&entry, 1);
}

// Motion means the drag is still over the view, so a leave held back by on_drag_leave is
// cancelled.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) {
        g_source_remove(state->leave_timer);
        state->leave_timer = 0;
    }
    // Paths are requested only when the tracker reports a fresh entry; they arrive later in
    // on_drag_data_received.
    if (state->drag.motion()) gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    // Accepting as a copy on every motion keeps the view a drop target.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) g_source_remove(state->leave_timer);
    // GTK sends leave just before a drop, so the leave waits 50 ms; a motion or drop in that time
    // removes this timer.
    state->leave_timer = g_timeout_add(50, +[](gpointer user) -> gboolean {
        auto* s = static_cast<State*>(user);
        // The source ends by returning G_SOURCE_REMOVE, so its id is cleared and not removed again
        // later.
        s->leave_timer = 0;
        if (s->drag.leave_expired()) s->emit("shell://drag-leave", "null");
        return G_SOURCE_REMOVE;
    }, state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->leave_timer) {
        g_source_remove(state->leave_timer);
        state->leave_timer = 0;
    }
    // The drop is reported only when the requested data arrives, once the tracker knows a drop is
    // pending.
    state->drag.drop();
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* state = static_cast<State*>(data);
    // Stopping the emission keeps WebKit's own handler from opening the dropped file as a page.
    g_signal_stop_emission_by_name(state->view, "drag-data-received");
    std::vector<std::string> paths;
    if (const guchar* raw = gtk_selection_data_get_data(selection)) {
        gint length = gtk_selection_data_get_length(selection);
        // Missing data or a length of 0 or less yields no paths.
        if (length > 0) paths = paths_from_uri_list({reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)});
    }
    switch (state->drag.data_received()) {
        case DragTracker::Event::drop:
            // Finishing marks the drop successful without asking the source to delete anything.
            gtk_drag_finish(context, TRUE, FALSE, time);
            state->emit_paths("shell://drop", paths);
            break;
        case DragTracker::Event::enter: state->emit_paths("shell://drag-enter", paths); break;
        case DragTracker::Event::none: break;
    }
}

}  // namespace

// Makes the view accept only text/uri-list drops and routes all four drag signals to the handlers
// above, sharing `state`.
void accept_file_drops(State& state) {
    GtkTargetList* targets = uri_targets();
    gtk_drag_dest_set_target_list(GTK_WIDGET(state.view), targets);
    gtk_target_list_unref(targets);
    g_signal_connect(state.view, "drag-motion", G_CALLBACK(on_drag_motion), &state);
    g_signal_connect(state.view, "drag-leave", G_CALLBACK(on_drag_leave), &state);
    g_signal_connect(state.view, "drag-drop", G_CALLBACK(on_drag_drop), &state);
    g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &state);
}

}  // namespace nimbrel::shell

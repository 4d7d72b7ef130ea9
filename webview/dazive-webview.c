/* dazive-webview: the editor's web view, a GTK 3 / WebKitGTK 4.1 window that the plug-in embeds
 * over XEmbed.
 *
 * Protocol with the program that starts it:
 *   stdin, first line   the page link's root, http://127.0.0.1:PORT/TOKEN/ (never on the command
 *                       line: any local user can read command lines, and the root holds the token)
 *   stdin, later lines  "reload" reloads the page; end of file quits
 *   stdout              one decimal line, the GtkPlug's X window id; nothing else ever
 *   DAZIVE_PARENT_PID   quit when this process is no longer our parent
 *   DAZIVE_WEBVIEW_DATA_DIR  website data folder (default: the per-user data and cache folders)
 *
 * The page is loaded from dazive://app/, a scheme of our own whose requests are relayed to the link
 * root: the origin, and so the page's localStorage, stays the same whatever port the link has. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#define APP_PREFIX "dazive://app/"
#define MAX_ROOT_BYTES 4096
/* Ending WebKit's processes within about 250 ms of a localStorage write lost the write: after the
 * view and the context are gone, give them this long to settle and exit by themselves. */
#define SETTLE_MS 100
#define CHILD_EXIT_WAIT_MS 600
#define CHILD_TERM_WAIT_MS 300
#define PARENT_CHECK_MS 500
#define RELAY_TIMEOUT_SEC 30

typedef struct {
    gchar* root;     /* link root, ends with '/' */
    pid_t parentPid; /* 0 when not given */
    GMainLoop* loop;
    SoupSession* session;
    WebKitWebsiteDataManager* dataManager;
    WebKitWebContext* context;
    GtkWidget* plug;
    WebKitWebView* view;
    int idFd; /* our handle on the id pipe until the id is written; -1 after */
    gboolean quitting;
} App;

static App app;

static void quit(const char* why)
{
    if (!app.quitting) {
        app.quitting = TRUE;
        g_debug("quitting: %s", why);
    }
    if (app.loop != NULL && g_main_loop_is_running(app.loop)) g_main_loop_quit(app.loop);
}

/* ---- the link root ------------------------------------------------------------------------ */

/* Reads the first line of stdin byte by byte, so nothing beyond it is consumed before the
 * GIOChannel takes over the descriptor. */
static gchar* readFirstLine(void)
{
    GString* line = g_string_new(NULL);
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') break;
        if (line->len >= MAX_ROOT_BYTES) {
            g_string_free(line, TRUE);
            return NULL;
        }
        g_string_append_c(line, c);
    }
    while (line->len > 0 && (line->str[line->len - 1] == '\r' || line->str[line->len - 1] == ' '))
        g_string_truncate(line, line->len - 1);
    return g_string_free(line, FALSE);
}

static gboolean validRoot(const gchar* root)
{
    GUri* uri = g_uri_parse(root, G_URI_FLAGS_NONE, NULL);
    if (uri == NULL) return FALSE;
    gboolean ok = g_strcmp0(g_uri_get_scheme(uri), "http") == 0 && g_uri_get_host(uri) != NULL &&
                  g_uri_get_query(uri) == NULL && g_uri_get_fragment(uri) == NULL && g_str_has_suffix(root, "/");
    g_uri_unref(uri);
    return ok;
}

/* ---- the dazive:// relay ------------------------------------------------------------------ */

typedef struct {
    WebKitURISchemeRequest* request;
    SoupMessage* message;
} Relay;

static void relayFree(Relay* relay)
{
    g_clear_object(&relay->message);
    g_clear_object(&relay->request);
    g_free(relay);
}

static void relayFail(Relay* relay, const char* what)
{
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "dazive-webview: %s", what);
    webkit_uri_scheme_request_finish_error(relay->request, error);
    g_error_free(error);
    relayFree(relay);
}

static gboolean droppedResponseHeader(const char* name)
{
    /* the body arrives whole and decoded: these would describe the server's framing, not ours */
    return g_ascii_strcasecmp(name, "Content-Length") == 0 || g_ascii_strcasecmp(name, "Content-Encoding") == 0 ||
           g_ascii_strcasecmp(name, "Transfer-Encoding") == 0 || g_ascii_strcasecmp(name, "Connection") == 0;
}

static void copyResponseHeader(const char* name, const char* value, gpointer target)
{
    if (!droppedResponseHeader(name)) soup_message_headers_append(target, name, value);
}

static void copyRequestHeader(const char* name, const char* value, gpointer target)
{
    /* libsoup writes its own Host (the link checks it), length and connection handling */
    if (g_ascii_strcasecmp(name, "Host") == 0 || g_ascii_strcasecmp(name, "Content-Length") == 0 ||
        g_ascii_strcasecmp(name, "Connection") == 0 || g_ascii_strcasecmp(name, "Transfer-Encoding") == 0)
        return;
    soup_message_headers_append(target, name, value);
}

static void onRelayed(GObject* source, GAsyncResult* result, gpointer data)
{
    Relay* relay = data;
    GError* error = NULL;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (body == NULL) {
        g_warning("relay of %s failed: %s", webkit_uri_scheme_request_get_uri(relay->request), error->message);
        g_error_free(error);
        relayFail(relay, "the page link did not answer");
        return;
    }

    SoupMessageHeaders* fromServer = soup_message_get_response_headers(relay->message);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_foreach(fromServer, copyResponseHeader, headers);

    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, soup_message_get_status(relay->message),
                                          soup_message_get_reason_phrase(relay->message));
    const char* type = soup_message_headers_get_one(fromServer, "Content-Type");
    webkit_uri_scheme_response_set_content_type(response, type != NULL ? type : "application/octet-stream");
    webkit_uri_scheme_response_set_http_headers(response, headers); /* takes ownership */
    webkit_uri_scheme_request_finish_with_response(relay->request, response);

    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    relayFree(relay);
}

static void sendRelay(Relay* relay)
{
    soup_session_send_and_read_async(app.session, relay->message, G_PRIORITY_DEFAULT, NULL, onRelayed, relay);
}

static void onBodyRead(GObject* source, GAsyncResult* result, gpointer data)
{
    Relay* relay = data;
    GError* error = NULL;
    if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
        g_warning("reading a request body failed: %s", error->message);
        g_error_free(error);
        relayFail(relay, "the request body could not be read");
        return;
    }
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(source));
    SoupMessageHeaders* headers = soup_message_get_request_headers(relay->message);
    soup_message_set_request_body_from_bytes(relay->message, soup_message_headers_get_content_type(headers, NULL),
                                             bytes);
    g_bytes_unref(bytes);
    sendRelay(relay);
}

/* Maps dazive://app/REST to ROOT + REST (query kept, fragment dropped); NULL for anything that
 * is not under dazive://app/ or would climb out of the root. */
static gchar* relayTarget(const char* uri)
{
    if (!g_str_has_prefix(uri, APP_PREFIX)) return NULL;
    const char* rest = uri + strlen(APP_PREFIX);
    gsize restLength = strcspn(rest, "#");
    gchar* tail = g_strndup(rest, restLength);
    gsize pathLength = strcspn(tail, "?");
    gchar* path = g_strndup(tail, pathLength);
    gboolean climbs = g_str_has_prefix(path, "../") || g_strcmp0(path, "..") == 0 || strstr(path, "/../") != NULL ||
                      g_str_has_suffix(path, "/..") || strstr(path, "%2e") != NULL || strstr(path, "%2E") != NULL;
    g_free(path);
    gchar* target = climbs ? NULL : g_strconcat(app.root, tail, NULL);
    g_free(tail);
    return target;
}

static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer unused)
{
    (void)unused;
    Relay* relay = g_new0(Relay, 1);
    relay->request = g_object_ref(request);

    gchar* target = relayTarget(webkit_uri_scheme_request_get_uri(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (target != NULL) relay->message = soup_message_new(method != NULL ? method : "GET", target);
    g_free(target);
    if (relay->message == NULL) {
        relayFail(relay, "only dazive://app/ is served");
        return;
    }

    SoupMessageHeaders* fromPage = webkit_uri_scheme_request_get_http_headers(request);
    if (fromPage != NULL)
        soup_message_headers_foreach(fromPage, copyRequestHeader, soup_message_get_request_headers(relay->message));

    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == NULL) {
        sendRelay(relay);
        return;
    }
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET,
                                 G_PRIORITY_DEFAULT, NULL, onBodyRead, relay);
    g_object_unref(sink);
    g_object_unref(body);
}

/* ---- the view ---------------------------------------------------------------------------- */

static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer unused)
{
    (void)view;
    (void)unused;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri == NULL || !g_str_has_prefix(uri, APP_PREFIX)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE; /* the default decision */
}

static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer unused)
{
    (void)unused;
    if (app.quitting) return;
    g_warning("the web process ended (reason %d); reloading", (int)reason);
    webkit_web_view_reload(view);
}

static void onPlugDestroyed(GtkWidget* widget, gpointer unused)
{
    (void)widget;
    (void)unused;
    app.plug = NULL;
    app.view = NULL;
    quit("window destroyed");
}

/* The window id goes out once the first page is committed: when the embedder resized the window
 * while WebKit was still starting, the web process kept waiting for a frame that never showed
 * (the page stayed blank, its animation frames stopped after the first). */
static void sendWindowId(void)
{
    if (app.idFd < 0) return;
    char line[32];
    int length = snprintf(line, sizeof line, "%lu\n", (unsigned long)gtk_plug_get_id(GTK_PLUG(app.plug)));
    if (write(app.idFd, line, (size_t)length) != length) g_printerr("dazive-webview: cannot write the window id\n");
    close(app.idFd);
    app.idFd = -1;
}

static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer unused)
{
    (void)view;
    (void)unused;
    if (event == WEBKIT_LOAD_COMMITTED) sendWindowId();
}

static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer unused)
{
    (void)view;
    (void)event;
    (void)unused;
    g_warning("loading %s failed: %s", uri, error->message);
    sendWindowId(); /* WebKit's error page is shown; the window still belongs in the editor */
    return FALSE;
}

static gchar* defaultFolder(const char* variable, const char* fallbackUnderHome)
{
    const char* base = g_getenv(variable);
    if (base != NULL && base[0] == '/') return g_build_filename(base, "dazive", "webview", NULL);
    return g_build_filename(g_get_home_dir(), fallbackUnderHome, "dazive", "webview", NULL);
}

static gboolean makeFolder(const gchar* path)
{
    if (g_mkdir_with_parents(path, 0700) != 0) {
        g_printerr("dazive-webview: cannot create %s: %s\n", path, g_strerror(errno));
        return FALSE;
    }
    return TRUE;
}

static void buildView(void)
{
    gchar* dataDir;
    gchar* cacheDir;
    const char* override = g_getenv("DAZIVE_WEBVIEW_DATA_DIR");
    if (override != NULL && override[0] != '\0') {
        dataDir = g_strdup(override);
        cacheDir = g_build_filename(override, "cache", NULL);
    } else {
        dataDir = defaultFolder("XDG_DATA_HOME", ".local/share");
        cacheDir = defaultFolder("XDG_CACHE_HOME", ".cache");
    }
    makeFolder(dataDir);
    makeFolder(cacheDir);

    app.dataManager = webkit_website_data_manager_new("base-data-directory", dataDir, "base-cache-directory", cacheDir,
                                                      NULL);
    g_free(dataDir);
    g_free(cacheDir);
    /* the page talks to 127.0.0.1 only: a system proxy must never see the link's token */
    webkit_website_data_manager_set_network_proxy_settings(app.dataManager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, NULL);

    app.context = webkit_web_context_new_with_website_data_manager(app.dataManager);
    /* Not registered as local: a local scheme loses same-origin fetch. */
    webkit_web_context_register_uri_scheme(app.context, "dazive", onSchemeRequest, NULL, NULL);

    app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, NULL));
    WebKitSettings* settings = webkit_web_view_get_settings(app.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    g_signal_connect(app.view, "decide-policy", G_CALLBACK(onDecidePolicy), NULL);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), NULL);
    g_signal_connect(app.view, "load-changed", G_CALLBACK(onLoadChanged), NULL);
    g_signal_connect(app.view, "load-failed", G_CALLBACK(onLoadFailed), NULL);

    GdkRGBA background = {21 / 255.0, 17 / 255.0, 12 / 255.0, 1.0};
    webkit_web_view_set_background_color(app.view, &background);

    gtk_container_add(GTK_CONTAINER(app.plug), GTK_WIDGET(app.view));
    webkit_web_view_load_uri(app.view, APP_PREFIX);
}

/* ---- quitting ---------------------------------------------------------------------------- */

static gboolean onStdin(GIOChannel* channel, GIOCondition condition, gpointer unused)
{
    (void)unused;
    if (condition & G_IO_IN) {
        gchar* line = NULL;
        GIOStatus status = g_io_channel_read_line(channel, &line, NULL, NULL, NULL);
        if (status == G_IO_STATUS_NORMAL) {
            g_strchomp(line);
            if (strcmp(line, "reload") == 0 && app.view != NULL) webkit_web_view_reload(app.view);
            g_free(line);
            return G_SOURCE_CONTINUE;
        }
        g_free(line);
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    }
    quit("end of input");
    return G_SOURCE_REMOVE;
}

static gboolean onSignal(gpointer unused)
{
    (void)unused;
    quit("signal");
    return G_SOURCE_CONTINUE;
}

static gboolean parentGone(void)
{
    return app.parentPid > 0 && getppid() != app.parentPid;
}

static gboolean onParentCheck(gpointer unused)
{
    (void)unused;
    if (parentGone()) quit("parent gone");
    return G_SOURCE_CONTINUE;
}

/* Pids of our own children, read from /proc (WebKit's web, network and GPU processes). */
static GArray* childPids(void)
{
    GArray* pids = g_array_new(FALSE, FALSE, sizeof(pid_t));
    GDir* proc = g_dir_open("/proc", 0, NULL);
    if (proc == NULL) return pids;
    const pid_t self = getpid();
    const gchar* name;
    while ((name = g_dir_read_name(proc)) != NULL) {
        if (name[0] < '0' || name[0] > '9') continue;
        gchar* statPath = g_build_filename("/proc", name, "stat", NULL);
        gchar* stat = NULL;
        if (g_file_get_contents(statPath, &stat, NULL, NULL)) {
            /* the command name may hold spaces and parentheses: fields resume after the last ')' */
            const char* end = strrchr(stat, ')');
            char state = 0;
            int ppid = 0;
            if (end != NULL && sscanf(end + 1, " %c %d", &state, &ppid) == 2 && ppid == self) {
                pid_t pid = (pid_t)atoi(name);
                g_array_append_val(pids, pid);
            }
        }
        g_free(stat);
        g_free(statPath);
    }
    g_dir_close(proc);
    return pids;
}

/* Reaps what has exited; TRUE when no child is left. */
static gboolean reapChildren(void)
{
    while (waitpid(-1, NULL, WNOHANG) > 0) {}
    GArray* pids = childPids();
    gboolean none = pids->len == 0;
    g_array_free(pids, TRUE);
    return none;
}

static void signalChildren(int sig)
{
    GArray* pids = childPids();
    for (guint i = 0; i < pids->len; ++i) kill(g_array_index(pids, pid_t, i), sig);
    g_array_free(pids, TRUE);
}

static gboolean onTimeoutQuitLoop(gpointer loop)
{
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

/* Runs the main loop for about `ms` milliseconds, or until no child is left when `untilNoChild`. */
static void runFor(guint ms, gboolean untilNoChild)
{
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    const gint64 deadline = g_get_monotonic_time() + (gint64)ms * 1000;
    while (g_get_monotonic_time() < deadline) {
        g_timeout_add(10, onTimeoutQuitLoop, loop);
        g_main_loop_run(loop);
        if (untilNoChild && reapChildren()) break;
    }
    g_main_loop_unref(loop);
}

static void shutDown(void)
{
    if (app.plug != NULL) gtk_widget_destroy(app.plug); /* the view goes with it */
    app.plug = NULL;
    app.view = NULL;
    g_clear_object(&app.context);
    g_clear_object(&app.dataManager);
    runFor(SETTLE_MS, FALSE);
    runFor(CHILD_EXIT_WAIT_MS, TRUE);
    if (!reapChildren()) {
        signalChildren(SIGTERM);
        runFor(CHILD_TERM_WAIT_MS, TRUE);
    }
    if (!reapChildren()) {
        signalChildren(SIGKILL);
        runFor(CHILD_TERM_WAIT_MS, TRUE);
    }
    g_clear_object(&app.session);
}

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    /* Quit with the process that started us; PR_SET_PDEATHSIG follows the starting thread, and
     * the parent may already be gone before it took effect, hence the pid check right after. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const char* parent = g_getenv("DAZIVE_PARENT_PID");
    if (parent != NULL) app.parentPid = (pid_t)atoi(parent);
    if (parentGone()) return 1;

    /* Keep our own handle on the pipe and point stdout elsewhere before any child exists, so
     * that only the id line is ever written into it. */
    app.idFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (app.idFd < 0) {
        g_printerr("dazive-webview: no standard output for the window id\n");
        return 4;
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);

    app.root = readFirstLine();
    if (app.root == NULL || !validRoot(app.root)) {
        g_printerr("dazive-webview: expected the link root (http://HOST:PORT/TOKEN/) on stdin\n");
        return 2;
    }

    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(NULL, NULL)) {
        g_printerr("dazive-webview: no X11 display\n");
        return 3;
    }

    /* before WebKit starts its processes: from here on every way out goes through shutDown */
    g_unix_signal_add(SIGTERM, onSignal, NULL);
    g_unix_signal_add(SIGINT, onSignal, NULL);
    g_unix_signal_add(SIGHUP, onSignal, NULL);
    g_timeout_add(PARENT_CHECK_MS, onParentCheck, NULL);

    app.session = soup_session_new_with_options("timeout", RELAY_TIMEOUT_SEC, NULL);
    soup_session_set_proxy_resolver(app.session, NULL);

    app.plug = gtk_plug_new(0);
    g_signal_connect(app.plug, "destroy", G_CALLBACK(onPlugDestroyed), NULL);
    buildView();
    /* Shown, with GTK's own first geometry on the server, before anyone can embed it: a plug
     * shown after the embedder has sized it goes back to GTK's default size. */
    gtk_widget_show_all(app.plug);
    gdk_display_sync(gtk_widget_get_display(app.plug));
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_channel_set_encoding(input, NULL, NULL);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, onStdin, NULL);

    app.loop = g_main_loop_new(NULL, FALSE);
    if (!app.quitting) g_main_loop_run(app.loop);

    shutDown();
    g_io_channel_unref(input);
    g_main_loop_unref(app.loop);
    g_free(app.root);
    return 0;
}

/*
 * Provides an X server for tests and finds windows on it by title. Both ways of getting a server
 * share one fork-and-exec helper, which records each started pid in a list that an exit handler
 * terminates and reaps. The DISPLAY check runs once and its verdict is kept for the process, while
 * each request for a private server starts another one and leaves DISPLAY alone.
 */
#include "x_server.h"

#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/editor_host.h"

namespace z60test {

namespace {

std::vector<pid_t>& servers() {
    static std::vector<pid_t> pids;
    return pids;
}

void stopServers() {
    for (pid_t pid : servers()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    servers().clear();
}

/// Starts Xvfb with one screen of the given geometry ("WxHxD") on a free
/// display number; returns that number or -1. The server ends with the program.
int startXvfb(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        // This end stays open across exec, so Xvfb can write its chosen display number and a
        // newline to it.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Skips the inherited exit handlers, which could otherwise stop servers the parent started
        // earlier.
        _exit(127);
    }
    // Without this close, the read below would never see end-of-file if the child exits without
    // reporting a number.
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (num.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    // Calling servers() first constructs the list before the handler is registered, so at exit the
    // handler runs before the list is destroyed.
    if (servers().empty()) std::atexit(stopServers);
    servers().push_back(pid);
    return std::atoi(num.c_str());
}

}  // namespace

bool xServer(std::string* why) {
    static int state = -1;  // -1 unknown, 0 none, 1 available
    if (state < 0) {
        const char* d = std::getenv("DISPLAY");
        if (d && *d && z60host::haveDisplay()) {
            state = 1;
        } else {
            const int n = startXvfb("2800x1600x24");
            if (n >= 0) {
                setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
                state = z60host::haveDisplay() ? 1 : 0;
            } else {
                state = 0;
            }
        }
    }
    if (!state) *why = "no X server: DISPLAY does not answer and Xvfb could not be started";
    return state == 1;
}

std::string privateXServer(const char* screen, std::string* why) {
    const int n = startXvfb(screen);
    if (n < 0) {
        *why = std::string("Xvfb could not be started with a ") + screen + " screen";
        return {};
    }
    return ":" + std::to_string(n);
}

namespace {

Window windowNamedUnder(Display* d, Window w, const std::string& title, int depth) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, kids[i], &name) && name) {
            if (title == name) found = kids[i];
            XFree(name);
        }
        // A window's own title is tested before its subtree; depth 0 looks at children only, depth
        // 1 adds grandchildren.
        if (!found && depth > 0) found = windowNamedUnder(d, kids[i], title, depth - 1);
    }
    if (kids) XFree(kids);
    return found;
}

}  // namespace

unsigned long windowNamed(_XDisplay* d, const std::string& title, int depth) {
    return windowNamedUnder(d, DefaultRootWindow(d), title, depth);
}

}  // namespace z60test

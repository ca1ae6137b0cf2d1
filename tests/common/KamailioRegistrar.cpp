/*
 * Generates a Kamailio configuration, runs the server as a child process and queries it through
 * kamcmd. The constructor fixes the port and control socket, writes the file and calls start(),
 * which returns once the socket answers or its attempts run out. The TempDir is held by reference
 * and must outlive the object.
 */
#include "KamailioRegistrar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport
{

const char* const kKamailioDomain = "test.brevanto";
const char* const kKamailioPassword = "s3cret-pw";

Kamailio::Kamailio(const TempDir& dir) : mDir(dir)
{
    // Port and socket path are chosen once, because the configuration text contains them. A stop()
    // followed by start() therefore comes back at the same address, but with an empty location
    // table, which is kept in memory only.
    mPort = freePort(false);
    mSocket = dir.file("kamailio_ctl");
    // Requests inside a dialog are routed first and need no login. REGISTER and INVITE are
    // challenged until they carry the password; record_route() keeps later requests of the call on
    // this proxy.
    std::string cfg = R"(#!KAMAILIO
listen=udp:127.0.0.1:)" +
                      std::to_string(mPort) +
                      R"(
children=1
disable_tcp=yes
log_stderror=yes
debug=2
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "kex.so"
loadmodule "corex.so"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "ctl.so"
modparam("ctl", "binrpc", "unix:)" +
                      mSocket +
                      R"(")
modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 1)
modparam("registrar", "default_expires", 60)
modparam("auth", "nonce_expire", 600)

request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
    if (is_method("REGISTER")) {
        if (!pv_www_authenticate("$td", ")" +
                      std::string(kKamailioPassword) +
                      R"(", "0")) { www_challenge("$td", "1"); exit; }
        consume_credentials();
        if (!save("location")) { sl_reply_error(); }
        exit;
    }
    if (is_method("INVITE")) {
        if (!pv_proxy_authenticate("$fd", ")" +
                      std::string(kKamailioPassword) +
                      R"(", "0")) { proxy_challenge("$fd", "1"); exit; }
        consume_credentials();
        record_route();
    }
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
)";
    dir.write("kamailio.cfg", cfg);
    start();
}
void Kamailio::start()
{
    // Call stop() before starting again: reset() creates the new process before it destroys the
    // old one, and both use the same port.
    mProc.reset(new ChildProcess({"kamailio", "-f", mDir.file("kamailio.cfg"), "-DD", "-E", "-m",
                                  "32", "-M", "8", "-w", mDir.path()}));
    EXPECT_TRUE(mProc->waitForOutput("INFO: <core>", 10000) || mProc->running()) << mProc->output();
    // ready once its control socket answers
    for (int i = 0; i < 200 && !rpc("core.version").size(); ++i)
        usleep(50 * 1000);
}
std::string Kamailio::rpc(const std::string& cmd)
{
    std::string out;
    std::string line = "kamcmd -s unix:" + mSocket + " " + cmd + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    int rc = pclose(p);
    // Error text is captured too, so a failing exit status has to discard the output.
    return rc == 0 ? out : std::string();
}
bool Kamailio::hasBinding(const std::string& user)
{
    std::string out = rpc("ul.lookup location " + user);
    // "rror" matches both "Error" and "error"; a reply that merely names the user in an error is
    // no binding.
    return !out.empty() && out.find("rror") == std::string::npos &&
           out.find(user) != std::string::npos;
}

} // namespace testsupport

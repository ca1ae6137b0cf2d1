// The far party of the end-to-end call tests: one engine account in a
// process of its own, so that it has its own media engine and sound devices
// (BRAPI_AUDIO_INPUT / BRAPI_AUDIO_OUTPUT name its files). It connects to
// the test on 127.0.0.1:<port> and answers one line per command line:
// "ok <text>" or "err <text>".
//
//   start <user> <password> <domain> <proxy port|0> <stun port> <relay port> <auto answer 0|1>
//   <tone file> call <uri>                  -> ok <call id> answer [<call id>] hangup [<call id>]
//   dtmf <call id> <digit> <method>
//   hold <call id> 0|1,  mute <call id> 0|1
//   record <call id> <file>,  stoprecord <call id>
//   wait <event prefix> <ms> [<count>]
//   events                      -> ok <event>|<event>|...
//   calls                       -> ok <number of calls>
//   quit                        (stops the media, which completes the playout file)
#include "EngineParty.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

bool readLine(int fd, std::string& line)
{
    line.clear();
    char c;
    while (true)
    {
        ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

void reply(int fd, bool failed, const std::string& text)
{
    std::string out = (failed ? "err " : "ok ") + text + "\n";
    size_t at = 0;
    while (at < out.size())
    {
        ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (auto& e : v)
        s += (s.empty() ? "" : "|") + e;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: call_peer <control port>\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    {
        perror("connect");
        return 2;
    }

    calltest::EngineParty party;
    std::string line;
    while (readLine(fd, line))
    {
        std::istringstream in(line);
        std::string cmd, arg1, arg2, arg3;
        in >> cmd;
        std::string err;
        bool failed = false;
        std::string text;
        if (cmd == "start")
        {
            calltest::PartyConfig c;
            int autoAnswer = 0;
            in >> c.user >> c.password >> c.domain >> c.proxyPort >> c.stunPort >> c.relayPort >>
                autoAnswer >> c.toneFile;
            c.autoAnswer = autoAnswer != 0;
            if (c.password == "-")
                c.password.clear();
            failed = party.start(c, err);
            text = failed ? err : std::to_string(party.sipPort());
        }
        else if (cmd == "call")
        {
            in >> arg1;
            failed = party.placeCall(arg1, text, err);
            if (failed)
                text = err;
        }
        else if (cmd == "answer" || cmd == "hangup")
        {
            in >> arg1;
            failed = cmd == "answer" ? party.answer(arg1, err) : party.hangup(arg1, err);
            text = err;
        }
        else if (cmd == "dtmf")
        {
            int digit = 0, method = 1;
            in >> arg1 >> digit >> method;
            failed = party.sendDtmf(arg1, digit, method, err);
            text = err;
        }
        else if (cmd == "hold" || cmd == "mute")
        {
            int on = 0;
            in >> arg1 >> on;
            failed =
                cmd == "hold" ? party.hold(arg1, on != 0, err) : party.mute(arg1, on != 0, err);
            text = err;
        }
        else if (cmd == "record")
        {
            in >> arg1 >> arg2;
            failed = party.startRecording(arg1, arg2, err);
            text = err;
        }
        else if (cmd == "stoprecord")
        {
            in >> arg1;
            failed = party.stopRecording(arg1, err);
            text = err;
        }
        else if (cmd == "wait")
        {
            int ms = 10000, n = 1;
            in >> arg1 >> ms >> n;
            if (n < 1)
                n = 1;
            failed = !party.events.waitFor(arg1, ms, n);
            text = failed ? "timeout; events: " + joined(party.events.events()) : "";
        }
        else if (cmd == "events")
        {
            text = joined(party.events.events());
        }
        else if (cmd == "calls")
        {
            text = std::to_string(party.numCalls());
        }
        else if (cmd == "quit")
        {
            party.stopMedia();
            reply(fd, false, "");
            close(fd);
            fflush(stdout);
            fflush(stderr);
            _exit(0);
        }
        else
        {
            failed = true;
            text = "unknown command " + cmd;
        }
        reply(fd, failed, text);
    }
    // The test went away.
    party.stopMedia();
    _exit(0);
}

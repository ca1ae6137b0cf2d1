// Starts the testbed (testbed/testbed.py) for one test: the account web
// service over HTTPS with its own CA, optionally tinyproxy. The testbed lives
// in a private temporary directory and stops when this object is destroyed.
//
//   testsupport::Testbed tb({"--account", "alice:secret"});
//   tb.trustCa();                         // SSL_CERT_FILE = the testbed's CA
//   ... "localhost:" + std::to_string(tb.webServicePort()) ...
//   tb.requests()                         // what the service received
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport
{

class Testbed
{
public:
    struct Request
    {
        std::string service;
        std::string method;
        std::string path; // exactly as received, query included
        std::string body;
    };

    explicit Testbed(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {"/usr/bin/python3", "-u",
                                         sourceDir() + "/testbed/testbed.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        mProcess.reset(new ChildProcess(argv));
        if (!mProcess->waitForOutput("testbed: ready", 20000))
            throw std::runtime_error("testbed did not start:\n" + mProcess->output());
        std::istringstream lines(mProcess->output());
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream words(line);
            std::string tag, name, value;
            words >> tag >> name >> value;
            if (tag != "testbed:")
                continue;
            if (name == "dir")
                mDir = value;
            else if (name == "ca")
                mCaFile = value;
            else if (name == "db")
                mDbFile = value;
            else if (name == "webservice")
                mWebServicePort = std::atoi(value.c_str());
            else if (name == "untrusted")
                mUntrustedPort = std::atoi(value.c_str());
            else if (name == "proxy")
                mProxyPort = std::atoi(value.c_str());
            else if (name == "openproxy")
                mOpenProxyPort = std::atoi(value.c_str());
            else if (name == "relay")
                mRelayPort = std::atoi(value.c_str());
        }
    }

    ~Testbed()
    {
        if (mTrusted)
            unsetenv("SSL_CERT_FILE");
    }

    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    const std::string& dir() const { return mDir; }
    const std::string& caFile() const { return mCaFile; }
    const std::string& dbFile() const { return mDbFile; }
    int webServicePort() const { return mWebServicePort; }
    int untrustedPort() const { return mUntrustedPort; }
    int proxyPort() const { return mProxyPort; }
    int openProxyPort() const { return mOpenProxyPort; }
    int relayPort() const { return mRelayPort; }
    // "localhost:<port>": the host the server certificate names.
    std::string webServiceHost() const { return "localhost:" + std::to_string(mWebServicePort); }
    std::string baseUrl() const { return "https://" + webServiceHost(); }

    // Lets the engine's TLS connections trust the testbed's CA.
    void trustCa()
    {
        setenv("SSL_CERT_FILE", mCaFile.c_str(), 1);
        mTrusted = true;
    }

    // Replaces the fault list, e.g. "login empty\n" or "* status 404\n".
    void setFaults(const std::string& lines) const { writeFile("faults", lines); }

    // The advisory code text of every update advice from now on.
    void setAdviceCode(const std::string& text) const { writeFile("advice-code", text); }

    // Puts a file under /files/<name>.
    void addFile(const std::string& name, const std::string& content) const
    {
        writeFile("files/" + name, content);
    }
    void addFeed(const std::string& name, const std::string& content) const
    {
        writeFile("feeds/" + name, content);
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        std::ifstream in(mDir + "/requests.log");
        std::string line;
        while (std::getline(in, line))
        {
            std::vector<std::string> f;
            std::string::size_type start = 0;
            for (;;)
            {
                std::string::size_type tab = line.find('\t', start);
                f.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            if (f.size() < 4)
                continue;
            Request r{f[0], f[1], f[2], fromHex(f[3])};
            result.push_back(r);
        }
        return result;
    }

    // The requests whose path contains the text.
    std::vector<Request> requestsMatching(const std::string& text) const
    {
        std::vector<Request> result;
        for (const Request& r : requests())
            if (r.path.find(text) != std::string::npos)
                result.push_back(r);
        return result;
    }

    std::string readFile(const std::string& name) const
    {
        std::ifstream in(mDir + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void writeFile(const std::string& name, const std::string& content) const
    {
        std::string tmp = mDir + "/." + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << content;
        }
        // Renamed into place so the service never reads half a file.
        if (std::rename(tmp.c_str(), (mDir + "/" + name).c_str()) != 0)
            throw std::runtime_error("cannot write testbed file " + name);
    }

    static std::string fromHex(const std::string& hex)
    {
        std::string out;
        for (std::string::size_type i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

    std::unique_ptr<ChildProcess> mProcess;
    std::string mDir;
    std::string mCaFile;
    std::string mDbFile;
    int mWebServicePort = 0;
    int mUntrustedPort = 0;
    int mProxyPort = 0;
    int mOpenProxyPort = 0;
    int mRelayPort = 0;
    bool mTrusted = false;
};

} // namespace testsupport

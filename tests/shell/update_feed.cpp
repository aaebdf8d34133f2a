// A loopback HTTPS update feed for the desktop self-update test.
//
// usage: vorn_update_feed FOLDER
//
// Serves the files of FOLDER (plain names only) at https://127.0.0.1:PORT/NAME with a
// certificate of a CA made now, writes that CA's certificate to FOLDER/ca.pem, prints
// "PORT <port>" and serves until it is ended. Files are read at each request, so they may be
// written after the port is known.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_server.hpp"

namespace {

bool plain_name(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn_update_feed FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    using vorn::test::CertificateSet;
    const CertificateSet& certs = CertificateSet::get();
    {
        std::ofstream ca(folder + "/ca.pem", std::ios::binary);
        ca << certs.ca.pem();
        if (!ca) {
            std::fprintf(stderr, "cannot write %s/ca.pem\n", folder.c_str());
            return 1;
        }
    }
    vorn::test::FakeServer server(certs.leaf);
    server.fallback([folder](const vorn::test::RecordedRequest& request) {
        const std::string name = request.path().substr(1);
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (request.method != "GET" || !plain_name(name) || !in) {
            return vorn::test::Reply::text(404, "not found");
        }
        std::ostringstream body;
        body << in.rdbuf();
        return vorn::test::Reply::text(200, body.str(), "application/octet-stream");
    });
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    for (;;) pause();
}

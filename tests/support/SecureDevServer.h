#pragma once

// The dev server over HTTPS on 127.0.0.1, with a throw-away certificate
// authority and a server certificate for 127.0.0.1 and localhost made for it
// in a folder of the test's. A client trusts it only through the CA file.
// Each connection carries one answer, so that stopping never waits out a
// client's idle connection. The test links launcher_devserver. Use it from
// the test's thread; the destructor stops the server.
//
//     TestSupport::SecureDevServer secure(folder / "certs", (folder / "cdn").string());
//     ASSERT_TRUE(secure.Start()) << secure.Error();
//     WebRequest::SetExtraCaFile(secure.Certificates().caFile);
//     auto request = WebRequest::Get(secure.Origin() + "/pack.zip");

#include <filesystem>
#include <string>

#include "Certificates.h"
#include "DevServer.h"

namespace TestSupport {

class SecureDevServer {
public:
    // Makes the certificates at once. root: the CDN's folder; empty serves
    // no files.
    explicit SecureDevServer(const std::filesystem::path& certificateFolder, const std::string& root = "")
        : generated(GenerateCertificates(certificateFolder.string())),
          certificates(generated ? *generated : CertificateFiles{}),
          server(DevServer::Options{.certFile = certificates.certFile,
                                    .keyFile = certificates.keyFile,
                                    .root = root,
                                    .closeAfterEachAnswer = true}) {}

    // Starts listening; false with Error() when the certificates could not
    // be made or the server does not start.
    bool Start() {
        if (!generated) {
            error = "cannot make the test certificates: " + generated.Error();
            return false;
        }
        if (server.Start()) return true;
        error = server.Error();
        return false;
    }

    const std::string& Error() const { return error; }
    const CertificateFiles& Certificates() const { return certificates; }
    DevServer& Server() { return server; }
    std::string Origin() const { return server.Origin(); }
    int Port() const { return server.Port(); }

private:
    Platform::Result<CertificateFiles> generated;
    CertificateFiles certificates;
    DevServer server;
    std::string error;
};

}  // namespace TestSupport

#pragma once

// Makes a throw-away certificate authority and a server certificate signed by
// it for 127.0.0.1 and localhost, as PEM files, so tests and local runs can
// serve HTTPS that a client trusts only through the extra CA file.

#include <string>

#include "platform/base/Result.h"

struct CertificateFiles {
    std::string caFile;    // the authority's certificate: trust this
    std::string certFile;  // the server's certificate
    std::string keyFile;   // the server's private key
};

// Writes "ca.pem", "server.pem" and "server-key.pem" into folder (created if
// needed): their paths, or why it could not.
Platform::Result<CertificateFiles> GenerateCertificates(const std::string& folder);

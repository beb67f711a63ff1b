#include "Certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key MakeKey() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

bool AddExtension(X509* certificate, X509* issuer, int id, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives OpenSSL both certificates, from which it works out values such as "hash"
    // and "keyid". The subject's public key must therefore be set before extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    if (!extension) return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(extension);
    return added;
}

Certificate MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                            bool authority) {
    Certificate certificate(X509_new(), &X509_free);
    if (!certificate) return certificate;
    X509* c = certificate.get();
    // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Valid from one hour ago, so a client whose clock runs slightly behind still accepts it; the
    // end lies 365 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, which works only because its subject name
    // was filled in just above.
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    bool ok = true;
    if (authority) {
        ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             AddExtension(c, signer, NID_subject_key_identifier, "hash");
    } else {
        ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
             AddExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
             AddExtension(c, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields set above. Any failure turns
    // into a null result.
    if (!ok || X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0) certificate.reset();
    return certificate;
}

bool WriteCertificate(const std::string& path, X509* certificate) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = PEM_write_X509(file, certificate) == 1;
    // fclose stands first so that the file is closed even after a failed write, and an error while
    // flushing counts as a failure too.
    return std::fclose(file) == 0 && ok;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

Platform::Result<CertificateFiles> GenerateCertificates(const std::string& folder) {
    using Platform::Fail;
    std::error_code made;
    // The error code is not looked at here; a folder that could not be made shows up when the
    // files are opened for writing.
    std::filesystem::create_directories(folder, made);
    Key authorityKey = MakeKey();
    Key serverKey = MakeKey();
    if (!authorityKey || !serverKey) return Fail("cannot make keys");
    Certificate authority = MakeCertificate(authorityKey.get(), "launcher development CA", nullptr, nullptr, 1, true);
    if (!authority) return Fail("cannot make the CA certificate");
    // Serial 2, since the authority already used 1 under the same issuer name.
    Certificate server = MakeCertificate(serverKey.get(), "127.0.0.1", authority.get(), authorityKey.get(), 2, false);
    if (!server) return Fail("cannot make the server certificate");
    CertificateFiles files{folder + "/ca.pem", folder + "/server.pem", folder + "/server-key.pem"};
    if (!WriteCertificate(files.caFile, authority.get()) || !WriteCertificate(files.certFile, server.get()) ||
        !WriteKey(files.keyFile, serverKey.get())) {
        return Fail("cannot write certificate files into " + folder, errno);
    }
    return files;
}

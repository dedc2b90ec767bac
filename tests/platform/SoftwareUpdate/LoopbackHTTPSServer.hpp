// A small HTTPS server on 127.0.0.1 for the live fetch tests: a certificate for the update host made
// at start (trusted only through the PEM file it writes), and canned answers by request path. One
// thread serves one connection at a time. Test code only: its destructor joins the thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast::testing {

// Two threads share this object. routes_ is guarded by mutex_, and the flag and the counter are
// atomic. certificateFile and port are written before the thread starts and not changed
// afterwards, so tests read them without a lock.
class LoopbackHTTPSServer {
  public:
    struct Response {
        int status = 200;
        Bytes body;
        std::optional<std::string> location;
        std::optional<std::size_t> declaredLength;  // a Content-Length other than the body's
    };

    LoopbackHTTPSServer(const std::string& directory, const std::string& hostName) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        // Comes first because both the PEM file and the TLS context below use the certificate and
        // key it creates.
        makeCertificate(hostName);
        certificateFile = directory + "/loopback-ca.pem";
        FILE* file = std::fopen(certificateFile.c_str(), "w");
        PEM_write_X509(file, certificate_);
        std::fclose(file);

        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate_);
        SSL_CTX_use_PrivateKey(context_, key_);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which asks the system for a free one, so parallel test runs do not
        // collide. getsockname() below reads back the port that was chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, when the listener and context that serve() uses are ready.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHTTPSServer() {
        // Set before the shutdown that is meant to wake a blocked accept(), so the loop sees it on
        // its next turn. The listener is closed and the context freed only after the join, since a
        // connection may still be using them.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        // The context holds its own references to the certificate and key, so each of the three is
        // released separately.
        SSL_CTX_free(context_);
        X509_free(certificate_);
        EVP_PKEY_free(key_);
    }

    // Replaces an earlier answer for the same path. The next request for it gets the new one.
    void route(std::string path, Response response) {
        std::lock_guard lock(mutex_);
        routes_[std::move(path)] = std::move(response);
    }
    // Counts requests after a completed handshake, including those answered with 404. A client
    // that rejects the certificate adds nothing.
    int requestCount() const { return requests_.load(); }

    std::string certificateFile;
    std::uint16_t port = 0;

  private:
    void makeCertificate(const std::string& hostName) {
        key_ = EVP_EC_gen("P-256");
        certificate_ = X509_new();
        // The stored value 2 means X.509 version 3, which is needed for the extensions below.
        X509_set_version(certificate_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
        // Valid from an hour ago until an hour from now, so a small clock difference does not
        // matter.
        X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
        X509_set_pubkey(certificate_, key_);
        X509_NAME* name = X509_get_subject_name(certificate_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(hostName.c_str()), -1, -1, 0);
        // Issuer and subject are the same, which makes the certificate self-signed and lets the
        // PEM file act as its own trust anchor.
        X509_set_issuer_name(certificate_, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, certificate_, certificate_, nullptr, nullptr, 0);
        // Clients match the host against this alternative name. The string must outlive the loop,
        // which holds only a pointer to its characters.
        const std::string san = "DNS:" + hostName;
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, san.c_str()},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(certificate_, extension, -1);
            // X509_add_ext stores a copy, so the extension made here still has to be freed.
            X509_EXTENSION_free(extension);
        }
        // Signing comes last because the signature covers everything set above.
        X509_sign(certificate_, key_, EVP_sha256());
    }

    void serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[1024];
            // A request may arrive in pieces, so reading goes on until the blank line after the
            // headers, or until 8192 bytes.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ++requests_;
            // For "GET /old.xml HTTP/1.1" start is 4 and the next space is at 12, giving the 8
            // characters "/old.xml".
            const std::size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            Response response;
            {
                // The answer is copied under the lock, so route() can change the map while this
                // one is being sent.
                std::lock_guard lock(mutex_);
                const auto found = routes_.find(path);
                response = found == routes_.end() ? Response{404, {}, {}, {}} : found->second;
            }
            std::string head =
                "HTTP/1.1 " + std::to_string(response.status) + " X\r\nConnection: close\r\n" +
                "Content-Length: " + std::to_string(response.declaredLength.value_or(response.body.size())) +
                "\r\n";
            if (response.location) head += "Location: " + *response.location + "\r\n";
            head += "\r\n";
            SSL_write(ssl, head.data(), static_cast<int>(head.size()));
            if (!response.body.empty())
                SSL_write(ssl, response.body.data(), static_cast<int>(response.body.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // OpenSSL keeps its error queue per thread. Clearing it stops errors from this connection
        // carrying over to the next.
        ERR_clear_error();
    }

    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::thread thread_;
};

}  // namespace quillcast::testing

/*
 * Binds a loopback socket and answers from a table keyed by request path, so a test can play the
 * download host itself. The constructor starts a thread that accepts a connection, logs its path,
 * sends the stored response and closes; the destructor stops and joins that thread. Callers and
 * the serving thread share the routes and the request log under one mutex, plus an atomic stop
 * flag. The port is known only after construction, so responses that mention it are built and
 * routed afterwards.
 */
#pragma once
// A small HTTP(S) server on 127.0.0.1 for the updater tests: fixed responses by path, served one
// connection at a time on a thread of its own. TLS uses a certificate the test made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv_test {

class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool no_length = false;  // no Content-Length: the body ends when the connection closes
    int stall_ms = 0;        // after the headers, wait this long before the body
  };

  // Plain HTTP when cert is empty.
  LoopbackServer(const std::string& cert = {}, const std::string& key = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
    if (!cert.empty()) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS setup failed");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers running side by side do not clash;
    // getsockname below reads the choice back.
    a.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because loop() uses fd_ and ctx_ without a lock and both must be settled by
    // then.
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    // An idle loop() sees the flag after at most one 50 ms poll. The socket and TLS context may go
    // only after the join, as the thread uses both.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // May be called while serving. A second call for a path replaces its response.
  void route(const std::string& path, Response r) {
    std::lock_guard<std::mutex> lk(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Without a receive timeout, a silent client would hold the only serving thread, and the
      // destructor's join with it.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {  // e.g. the client refused our certificate
        SSL_free(ssl);
        // OpenSSL queues errors per thread; a leftover one could be blamed on the next connection.
        ERR_clear_error();
        return;
      }
    }
    auto rd = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : static_cast<int>(::read(c, b, n)); };
    auto wr = [&](const std::string& s) {
      std::size_t off = 0;
      while (off < s.size()) {
        int n = ssl ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
                    : static_cast<int>(::write(c, s.data() + off, s.size() - off));
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
      }
    };
    std::string req;
    char buf[4096];
    // Reading stops at the blank line that ends the headers; a request body is not looked at.
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      int n = rd(buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/a".
    if (auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    Response r;
    {
      // The response is copied out under the lock, so a slow send or stall does not block route()
      // or requests().
      std::lock_guard<std::mutex> lk(mu_);
      requests_.push_back(path);
      auto it = routes_.find(path);
      if (it == routes_.end())
        r = Response{404, "not found", {}, false};
      else
        r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.no_length) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    wr(head);
    // Waits in 20 ms steps so that the destructor can cut a long stall short.
    for (int waited = 0; waited < r.stall_ms && !stop_; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The body in pieces, as a real server's would arrive.
    for (std::size_t off = 0; off < r.body.size(); off += 16384) wr(r.body.substr(off, 16384));
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> requests_;
};

}  // namespace orv_test

/*
 * Builds, sends and reads HTTP over bare IPv4 sockets, leaving the bytes as the test wrote them.
 * exchange() joins the steps for one request: connect, send all, read until the close or the
 * deadline, then close the socket. A caller of connectTo() owns the descriptor and can send in
 * pieces of its own. Replies are split into head and body but not decoded, so a chunked body keeps
 * its chunk lines.
 */
#include "RawHttp.h"

#include <pugixml.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawhttp {

int connectTo(const QString& address, const char* source)
{
    const qsizetype colon = address.lastIndexOf(u':');
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(quint16(address.mid(colon + 1).toUInt()));
    // Only numeric IPv4 addresses are accepted; a host name gives -1, as nothing is looked up.
    if (inet_pton(AF_INET, address.left(colon).toLatin1().constData(), &target.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The local port stays 0, so the kernel picks one and only the sender's address is fixed.
    if (source) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &local.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

Answer readAnswer(int fd, int timeoutMs)
{
    Answer answer;
    std::string bytes;
    // One deadline covers the whole answer: each poll gets only the time left, so a slow trickle
    // of bytes can't extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // A failed read, such as a connection reset, counts as ended too; only running out of
            // time leaves this false.
            answer.ended = true;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    // Interim answers ("100 Continue") come before the real one.
    while (bytes.rfind("HTTP/1.1 1", 0) == 0 && bytes.find("\r\n\r\n") != std::string::npos)
        bytes.erase(0, bytes.find("\r\n\r\n") + 4);
    // Without a blank line, end is npos: everything received goes into the head and the body stays
    // empty.
    const size_t end = bytes.find("\r\n\r\n");
    answer.head = bytes.substr(0, end);
    if (end != std::string::npos)
        answer.body = bytes.substr(end + 4);
    // The status starts at offset 9, after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    if (bytes.rfind("HTTP/1.", 0) == 0 && bytes.size() > 12)
        answer.status = std::atoi(bytes.c_str() + 9);
    return answer;
}

Answer exchange(const QString& address, const std::string& request, int timeoutMs, const char* source)
{
    const int fd = connectTo(address, source);
    if (fd < 0)
        return {};
    Answer answer;
    // If sending breaks off, nothing is read and the status stays 0, as when no connection was
    // made.
    if (sendAll(fd, request))
        answer = readAnswer(fd, timeoutMs);
    ::close(fd);
    return answer;
}

std::string relayRequest(int mode, const std::string& body)
{
    // "Connection: close" matters to readAnswer(), which ignores Content-Length and would
    // otherwise wait out its timeout. The length counts bytes, so the body must already be in its
    // final encoding.
    return "POST /relay?mode=" + std::to_string(mode) + " HTTP/1.1\r\nHost: test\r\nContent-Type: text/xml; charset=GBK\r\n"
        + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string resultFlag(const std::string& body)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8))
        return "<none>";
    const pugi::xml_node flag = doc.child("QUILLMARCH").child("BODY").child("RESULT_DETAIL").child("RESULT_FLAG");
    return flag ? flag.text().get() : "<none>";
}

} // namespace rawhttp

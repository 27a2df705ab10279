// Starts the Linux servers (nghttpd, tinyproxy, Chromium) of the Windows tests under Wine, which
// cannot start or watch a Linux process themselves. Run by scripts/windows/peer-launcher as the
// user Wine runs as, so a server can read no more than the tests themselves.
//
//   peer_launcher FOLDER
//
// Listens on 127.0.0.1 at a port the system picks and writes "<port> <token>" to FOLDER/launcher
// (mode 0600). A client connects and sends one line, tab-separated, starting with the token:
//   <token> nghttpd <docroot> <key file> <cert file>
//   <token> tinyproxy <name=address,...>
//   <token> chromium
// and gets "ok <port> <log file>" or "error <reason>" (tab-separated). The server runs until the
// client closes the connection. With no connection open for ten minutes, the launcher ends: a
// run that was cut short leaves nothing behind for long.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/chromium.hpp"
#include "support/nghttpd.hpp"
#include "support/socket.hpp"
#include "support/tinyproxy.hpp"

namespace {

using namespace tessaril::test;

constexpr std::size_t kMaxLine = 64 * 1024;
constexpr auto kIdleLimit = std::chrono::minutes(10);

std::atomic<int> openConnections{0};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// One line, without its newline; nothing when the peer closes first or sends too much.
std::optional<std::string> readLine(sock::Socket s) {
  std::string line;
  char c;
  while (line.size() < kMaxLine) {
    if (sock::receive(s, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

std::map<std::string, std::string> parseHosts(const std::string& text) {
  std::map<std::string, std::string> hosts;
  std::istringstream in(text);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) throw std::runtime_error("bad host entry: " + entry);
    hosts[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return hosts;
}

void serve(sock::Socket s, const std::string& token) {
  auto line = readLine(s);
  auto fields = line ? splitTabs(*line) : std::vector<std::string>{};
  // Holds the server; destroying it stops the server.
  std::shared_ptr<void> server;
  std::string reply;
  try {
    if (fields.size() < 2 || fields[0] != token) {
      reply = "error\tnot a request of this test run";
    } else if (fields[1] == "nghttpd" && fields.size() == 5) {
      auto srv = std::make_shared<Nghttpd>(fields[2], fields[3], fields[4]);
      reply = "ok\t" + std::to_string(srv->port()) + "\t" + srv->logFile();
      server = srv;
    } else if (fields[1] == "tinyproxy" && fields.size() == 3) {
      auto srv = std::make_shared<Tinyproxy>(parseHosts(fields[2]));
      reply = "ok\t" + std::to_string(srv->port()) + "\t" + srv->logFile();
      server = srv;
    } else if (fields[1] == "chromium" && fields.size() == 2) {
      auto srv = std::make_shared<Chromium>();
      reply = "ok\t" + std::to_string(srv->port()) + "\t" + srv->logFile();
      server = srv;
    } else {
      reply = "error\tunknown request: " + fields[1];
    }
  } catch (const std::exception& e) {
    reply = std::string("error\t") + e.what();
  }
  for (char& c : reply)
    if (c == '\n') c = ' ';
  if (sock::sendAll(s, reply + "\n") && server) {
    // Anything more from the client, or its close, ends the server.
    char c;
    sock::receive(s, &c, 1);
  }
  server.reset();
  sock::closeSocket(s);
  --openConnections;
}

std::string newToken() {
  std::random_device random;
  std::string token;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += hex[random() % 16];
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: peer_launcher FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  int port = 0;
  sock::Socket listener = sock::listenLoopback(16, port);
  const std::string token = newToken();
  {
    const std::string part = folder + "/launcher.part";
    ::umask(077);
    std::ofstream out(part);
    out << port << ' ' << token << '\n';
    out.close();
    if (!out || std::rename(part.c_str(), (folder + "/launcher").c_str()) != 0) {
      std::cerr << "peer_launcher: cannot write " << folder << "/launcher\n";
      return 1;
    }
    ::umask(022);
  }
  std::cerr << "peer_launcher: listening on 127.0.0.1:" << port << std::endl;
  auto lastActivity = std::chrono::steady_clock::now();
  for (;;) {
    sock::Socket s = sock::acceptWithin(listener, std::chrono::seconds(1));
    if (s != sock::kNoSocket) {
      ++openConnections;
      std::thread(serve, s, token).detach();
    }
    auto now = std::chrono::steady_clock::now();
    if (openConnections > 0) lastActivity = now;
    if (now - lastActivity > kIdleLimit) {
      std::cerr << "peer_launcher: idle, ending" << std::endl;
      return 0;
    }
  }
}

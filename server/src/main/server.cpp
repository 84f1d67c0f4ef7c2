// run_server: loads the key, checks the configuration, opens the database, builds the shared state
// and the router, binds the listener, then serves on the main io_context until the first SIGINT and
// the drain of every open connection.
#include "main/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keys.hpp"
#include "platform/heap.hpp"
#include "platform/listen_socket.hpp"
#include "platform/open_files.hpp"
#include "platform/os_error.hpp"
#include "seal.hpp"
#include "service/app_state.hpp"
#include "service/routes.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text_file.hpp"
#include "support/unicode.hpp"
#include "transport/connection.hpp"
#include "transport/listener.hpp"
#include "transport/shutdown_signal.hpp"

namespace velmor {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

constexpr std::string_view kKeyReadContext = "lettura chiave privata ";
constexpr std::string_view kNoTokens = "configurare almeno un enrollment_token_sha256";
constexpr std::string_view kInvalidSocketAddress = "invalid socket address";
constexpr std::string_view kInvalidPort = "invalid port value";
constexpr std::string_view kNoAddress = "could not resolve to any address";
constexpr std::string_view kStartLine = "Velmor Escrow in ascolto su ";
constexpr std::string_view kOpenFileLimit = "limite dei descrittori aperti";

AppResult<ServerSecretKey> load_server_key(const std::string& path) {
  // The key file's text and every buffer its bytes pass through wipe themselves on release.
  auto text = with_context(read_secret_text_file(path), std::string(kKeyReadContext) + path);
  if (!text) return err(std::move(text).error());

  auto decoded = decode_key_text(text->view());
  if (!decoded || decoded->size() != 32) return err(AppError(std::string(message(SealError::BadSecretKey))));

  SecretArray<32> raw;
  std::memcpy(raw.data(), decoded->data(), raw.size());
  // The decoded buffer is wiped over its whole capacity before the key is completed.
  decoded->clear();
  return ServerSecretKey::from_bytes(raw.span());
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return port;
}

// An IPv4 address in dotted decimal, or an IPv6 address in brackets, then ":" and the port.
std::optional<tcp::endpoint> parse_literal(std::string_view text) {
  std::string host;
  std::string_view port_text;
  int family = AF_INET;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    family = AF_INET6;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  if (family == AF_INET) {
    unsigned char bytes[4];
    if (inet_pton(AF_INET, host.c_str(), bytes) != 1) return std::nullopt;
    return tcp::endpoint(net::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}), *port);
  }
  net::ip::address_v6::bytes_type bytes;
  if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return std::nullopt;
  return tcp::endpoint(net::ip::address_v6(bytes), *port);
}

AppResult<std::vector<tcp::endpoint>> listen_addresses(const std::string& listen) {
  if (auto literal = parse_literal(listen)) return std::vector<tcp::endpoint>{*literal};

  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return err(AppError(std::string(kInvalidSocketAddress)));
  auto port = parse_port(std::string_view(listen).substr(colon + 1));
  if (!port) return err(AppError(std::string(kInvalidPort)));

  // The resolver may block for long: it runs on a thread of its own while the main thread waits.
  const std::string host = listen.substr(0, colon);
  std::vector<tcp::endpoint> addresses;
  std::string failure;
  bool resolved = false;
  std::thread lookup([&] {
    auto found = platform::resolve_host(host, *port);
    resolved = found.ok();
    if (resolved) {
      addresses = std::move(found).value();
    } else {
      failure = std::move(found).error();
    }
  });
  lookup.join();
  if (!resolved) return err(AppError(std::move(failure)));
  if (addresses.empty()) return err(AppError(std::string(kNoAddress)));
  return addresses;
}

AppResult<tcp::acceptor> bind_listener(net::io_context& context, const std::string& listen) {
  auto addresses = listen_addresses(listen);
  if (!addresses) return err(std::move(addresses).error());

  int last_error = 0;
  for (const tcp::endpoint& address : *addresses) {
    auto fd = platform::open_listening_socket(address);
    if (!fd) {
      last_error = fd.error();
      continue;
    }
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    acceptor.assign(address.protocol(), *fd, ec);
    if (ec) {
      platform::close_socket(*fd);
      last_error = ec.value();
      continue;
    }
    return acceptor;
  }
  return err(AppError(os_error_text(last_error)));
}

}  // namespace

AppResult<void> run_server(Config config) {
  // Large answers go back to the system once written (platform/heap.hpp).
  platform::map_large_blocks_on_their_own();

  auto key = load_server_key(config.private_key_file);
  if (!key) return err(std::move(key).error());

  if (config.enrollment_token_sha256.empty()) return err(AppError(std::string(kNoTokens)));

  auto db = Db::open(config.database);
  if (!db) return err(std::move(db).error());

  const std::string listen = config.listen;

  std::vector<std::string> token_hashes;
  token_hashes.reserve(config.enrollment_token_sha256.size());
  for (const auto& entry : config.enrollment_token_sha256) token_hashes.push_back(unicode_lowercase(entry));

  // Built in place: the state holds its locks and cannot be moved.
  std::shared_ptr<service::AppState> state(
      new service::AppState{std::move(config), std::move(token_hashes), std::move(db).value(), std::move(key).value()});
  auto router = std::make_shared<const transport::Router>(service::make_router(state));
  state.reset();

  // Each connection holds a descriptor: a low soft limit would refuse clients long before the
  // machine runs short.
  log_event(Level::Debug, kWebTarget, kOpenFileLimit, {{"limite", std::to_string(platform::raise_open_file_limit())}});

  Runtime& rt = runtime();
  net::io_context& main = rt.main_context();
  auto acceptor = bind_listener(main, listen);
  if (!acceptor) return err(std::move(acceptor).error());

  auto connections = std::make_shared<transport::ConnectionSet>();
  // The handlers that may wait run on the run time's handler pool, the rest on the workers.
  auto listener = std::make_shared<transport::Listener>(
      std::move(acceptor).value(), [&rt] { return rt.lease_worker(); }, router, connections,
      transport::ConnectionOptions{.handlers = rt.handler_executor(), .timeouts = {}});
  // Taken over just before the start line, so that a SIGINT sent by whoever waits for that line is
  // already the graceful one.
  transport::ShutdownSignal shutdown_signal(main);

  log_event(Level::Info, kWebTarget, std::string(kStartLine) + listen);

  // The drain's callback is kept by the connection set, which connections may keep past this
  // function: it holds shared things only, and the set forgets it on every way out of here.
  auto drained = std::make_shared<std::atomic<bool>>(false);
  struct ForgetDrain {
    std::shared_ptr<transport::ConnectionSet> set;
    ~ForgetDrain() { set->forget_drained(); }
  } const forget{connections};
  auto work = net::make_work_guard(main);
  listener->start();
  shutdown_signal.async_wait([listener, connections, drained, executor = main.get_executor()] {
    listener->stop();
    connections->drain([drained, executor] {
      drained->store(true);
      // Wakes the loop below.
      net::post(executor, [] {});
    });
  });

  if (main.stopped()) main.restart();
  while (!drained->load()) {
    if (main.run_one() == 0) main.restart();
  }
  work.reset();
  // Lets the cancelled accept and timer finish here, while what they refer to still exists.
  main.poll();
  return {};
}

}  // namespace velmor

#include "HttpServer.h"

// Boost 1.74's coroutine support uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ConnectionLimits.h"
#include "RecycledBlocks.h"
#include "ResponseHead.h"
#include "ServePlatform.h"

#if ZQ_SERVE_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "TlsContext.h"
#endif

namespace zqserve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using ErrorCode = beast::error_code;

namespace {

constexpr size_t kRequestsPerConnection = 1000;
constexpr size_t kFirstRead = 1024;  // what a connection reads while it waits for a request
constexpr int kStreamSendBuffer = 16 * 1024;
constexpr auto kMemoryLook = std::chrono::seconds(1);
constexpr size_t kClosedBeforeRelease = 1000;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kBeat = std::chrono::seconds(1);
constexpr size_t kHandoverBlock = 256;  // a posted Handover with Asio's record around it: about 150
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

HttpServerSettings withThreads(HttpServerSettings settings) {
  const size_t cores = std::max(2u, std::thread::hardware_concurrency());
  if (settings.ioThreads == 0) settings.ioThreads = std::clamp<size_t>(cores, 1, 16);
  if (settings.workThreads == 0) settings.workThreads = std::clamp<size_t>(cores, 2, 16);
  return settings;
}

// What every connection of one server shares.
struct Shared {
  Shared(HttpServerSettings serverSettings, HttpHandlers serverHandlers)
      : settings(withThreads(std::move(serverSettings))),
        handlers(std::move(serverHandlers)),
        work(settings.workThreads),
        writers(1),
        limits(settings.mostConnections, settings.mostPerAddress) {}

  const HttpServerSettings settings;
  const HttpHandlers handlers;
  net::thread_pool work;
  net::thread_pool writers;  // one thread: writers take their turns in order
  ConnectionLimits limits;
};

bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// One client's connection: its reads, its requests one at a time (a pipelined request is read
// only once the one before it has been answered, so answers go out in order) and its answers,
// all on the connection's own event loop.
template <class Stream>
class Connection final : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Shared& shared, Stream stream, std::string address)
      : shared_(shared),
        stream_(std::move(stream)),
        address_(std::move(address)),
        buffer_(shared.settings.largestHeader + shared.settings.largestBody + kFirstRead) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { shared_.limits.release(address_); }

  // The handshake (with TLS) and the first header are bounded by one deadline from here.
  void start() {
    expiresAfter(shared_.settings.headerTime);
#if ZQ_SERVE_TLS
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](const ErrorCode& failed) {
                                if (failed) return self->close();
                                self->readHeader(false);
                              });
      return;
    }
#endif
    // Answers are first written at once, without waiting (send): the socket must not block.
    ErrorCode ignored;
    socket().non_blocking(true, ignored);
    readHeader(false);
  }

 private:
  using Clock = std::chrono::steady_clock;

  tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

  // The deadline of what the connection waits for now. Every step of every request renews it, so
  // renewing only stores the time: the one timer waits for the earliest deadline it was set to
  // and, when it fires before the deadline as it stands then, waits again for that. A timer wait
  // per read and write, as a stream with timeouts makes, cost an insertion and a cancellation in
  // the loop's timers and a cancelled wait's trip through the loop, each time.
  void expiresAfter(Clock::duration wait) { expireAt(Clock::now() + wait); }
  void expiresNever() { deadline_ = Clock::time_point::max(); }
  void expireAt(Clock::time_point when) {
    deadline_ = when;
    if (waiting_ && timer_.expiry() <= when) return;  // it fires first and looks again
    waiting_ = true;
    timer_.expires_at(when);
    // Held weakly: a wait does not keep a closed connection, nor its memory, for seconds.
    timer_.async_wait([weak = this->weak_from_this()](const ErrorCode& cancelled) {
      const auto self = weak.lock();
      if (cancelled || self == nullptr) return;  // set again to an earlier time, or gone
      self->waiting_ = false;
      if (self->closed_ || self->deadline_ == Clock::time_point::max()) return;
      if (Clock::now() >= self->deadline_) return self->close();
      self->expireAt(self->deadline_);
    });
  }

  // Between requests: the idle deadline runs until the next request's first byte.
  void awaitRequest() {
    if (buffer_.size() != 0) return readHeader(true);
    expiresAfter(shared_.settings.idleTime);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = this->shared_from_this()](const ErrorCode& failed, size_t got) {
                              if (failed) return self->close();
                              self->buffer_.commit(got);
                              self->readHeader(true, true);
                            });
  }

  // `parseNow`: the bytes just read most often hold the whole header; parsed here, the request is
  // answered in this step rather than after one more trip through the loop (a read of a header
  // already buffered completes through the loop). A pipelined request takes that trip, so that
  // a buffer of many requests does not nest their answers on the stack.
  void readHeader(bool newDeadline, bool parseNow = false) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.settings.largestHeader));
    parser_->body_limit(shared_.settings.largestBody);
    if (newDeadline) expiresAfter(shared_.settings.headerTime);
    if (parseNow) {
      ErrorCode failed;
      while (buffer_.size() != 0 && !parser_->is_header_done()) {
        const size_t used = parser_->put(buffer_.data(), failed);
        buffer_.consume(used);
        if (failed || used == 0) break;
      }
      if (failed != http::error::need_more && (failed || parser_->is_header_done()))
        return onHeader(failed);
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](const ErrorCode& failed, size_t) {
                              self->onHeader(failed);
                            });
  }

  void onHeader(const ErrorCode& failed) {
    if (failed) return refuseUnread(failed);
    const auto& header = parser_->get();
    size_t fields = 0;
    for ([[maybe_unused]] const auto& field : header) ++fields;
    if (fields > shared_.settings.mostHeaderFields) return refuse(431);
    if (parser_->is_done()) return dispatch();
    expiresAfter(shared_.settings.bodyTime);
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = this->shared_from_this()](const ErrorCode& unsent, size_t) {
                         if (unsent) return self->close();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const ErrorCode& failed, size_t) {
                       if (failed) return self->refuseUnread(failed);
                       self->dispatch();
                     });
  }

  // A request that could not be read whole: answered when the client may still read an answer,
  // else the connection ends.
  void refuseUnread(const ErrorCode& failed) {
    if (failed == http::error::end_of_stream || failed == beast::error::timeout ||
        failed == net::error::eof || failed == net::error::operation_aborted ||
        failed == net::error::connection_reset)
      return close();
    if (failed == http::error::header_limit || failed == http::error::buffer_overflow)
      return refuse(431);
    if (failed == http::error::body_limit) return refuse(413);
    // Any other fault of the request's form: a malformed line or field, Content-Length beside
    // Transfer-Encoding, lengths that disagree.
    if (failed.category() == http::make_error_code(http::error::end_of_stream).category())
      return refuse(400);
    close();
  }

  void dispatch() {
    http::request<http::string_body> message = parser_->release();
    parser_.reset();
    const bool http11 = message.version() >= 11;
    const size_t hosts = message.count(http::field::host);
    if (hosts > 1 || (http11 && hosts == 0)) return refuse(400);
    if (hosts == 1 &&
        !hostAccepted(std::string(message[http::field::host]), shared_.settings.hostNames))
      return refuse(421);
    keepAlive_ = message.keep_alive() && ++served_ < kRequestsPerConnection;
    version_ = message.version();
    head_ = message.method() == http::verb::head;

    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message)
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    request.remoteAddress = address_;
    request.receivedAt = std::chrono::steady_clock::now();

    if (shared_.handlers.answerAtOnce) {
      if (std::optional<HttpResponse> atOnce = shared_.handlers.answerAtOnce(request))
        return send(std::move(*atOnce));
    }
    expiresNever();  // the service's work has deadlines of its own
    net::thread_pool& pool = shared_.handlers.writes(request) ? shared_.writers : shared_.work;
    net::post(pool, [self = this->shared_from_this(), request = std::move(request)] {
      HttpResponse response = self->shared_.handlers.answer(request);
      net::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->send(std::move(response));
      });
    });
  }

  void refuse(int status) {
    keepAlive_ = false;
    send(shared_.handlers.refusal(status));
  }

  void send(HttpResponse response) {
    answer_ = std::move(response);
    if (answer_.stream && answer_.status == 200 && !head_) return sendStream();
    const std::string_view body = answer_.bodyText();
    ResponseHeadParts parts;
    parts.status = answer_.status;
    parts.version = version_;
    parts.headers = &answer_.headers;
    if (!hasNoBody(answer_.status)) parts.contentLength = body.size();
    parts.keepAlive = keepAlive_;
    writeResponseHead(replyHead_, parts);
    // The head and the body leave in one gathered write; a HEAD's body stays behind.
    const std::array<net::const_buffer, 2> reply{
        net::buffer(replyHead_),
        head_ ? net::const_buffer() : net::buffer(body.data(), body.size())};
    beast::buffers_suffix<std::array<net::const_buffer, 2>> rest(reply);
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      // An answer most often fits the socket's buffer: written at once, it needs no deadline and
      // no trip through the loop; what does not fit is written when the socket takes it.
      ErrorCode unsent;
      rest.consume(socket().write_some(reply, unsent));
      if (unsent && unsent != net::error::would_block) return close();
      if (beast::buffer_bytes(rest) == 0) return sent();
    }
    expiresAfter(shared_.settings.writeTime);
    net::async_write(stream_, rest,
                     [self = this->shared_from_this()](const ErrorCode& unsent, size_t) {
                       if (unsent) return self->close();
                       self->sent();
                     });
  }

  void sent() {
    answer_ = HttpResponse{};
    if (!keepAlive_) return close();
    awaitRequest();
  }

  // An answer whose body comes as it is made: its header, then each chunk when it is ready.
  // While it waits for one, a read watches for the client going away.
  void sendStream() {
    keepAlive_ = false;
    // Events are small: a subscriber that stops reading fills a small buffer soon, and is then
    // dropped when its queue is full, instead of after megabytes that the system would buffer.
    ErrorCode ignored;
    socket().set_option(net::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    auto& header = streamHeader_.emplace(http::status::ok, version_);
    for (const HttpHeader& field : answer_.headers.fields()) header.insert(field.name, field.value);
    header.chunked(true);
    header.keep_alive(false);
    auto& serializer = streamSerializer_.emplace(header);
    expiresAfter(shared_.settings.writeTime);
    http::async_write_header(stream_, serializer,
                             [self = this->shared_from_this()](const ErrorCode& unsent, size_t) {
                               if (unsent) return self->close();
                               self->watchForClose();
                               self->sendChunk();
                             });
  }

  void watchForClose() {
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = this->shared_from_this()](const ErrorCode& failed, size_t) {
                              if (failed) return self->close();
                              self->buffer_.clear();  // nothing is read on a stream's connection
                              self->watchForClose();
                            });
  }

  void sendChunk() {
    if (closed_) return;
    std::optional<std::string> piece = answer_.stream->take();
    if (!piece) {
      expiresAfter(shared_.settings.writeTime);
      net::async_write(
          stream_, http::make_chunk_last(),
          [self = this->shared_from_this()](const ErrorCode&, size_t) { self->close(); });
      return;
    }
    if (piece->empty()) {
      expiresNever();
      answer_.stream->whenReady([weak = this->weak_from_this()] {
        if (const auto self = weak.lock())
          net::post(self->stream_.get_executor(), [self] { self->sendChunk(); });
      });
      return;
    }
    chunk_ = std::move(*piece);
    expiresAfter(shared_.settings.writeTime);
    net::async_write(stream_, http::make_chunk(net::buffer(chunk_)),
                     [self = this->shared_from_this()](const ErrorCode& unsent, size_t) {
                       if (unsent) return self->close();
                       self->sendChunk();
                     });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  Shared& shared_;
  Stream stream_;
  net::steady_timer timer_{stream_.get_executor()};
  Clock::time_point deadline_ = Clock::time_point::max();
  bool waiting_ = false;  // timer_ has a wait pending
  const std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpResponse answer_;    // holds the body while it is written
  std::string replyHead_;  // kept from answer to answer for its room
  std::optional<http::response<http::empty_body>> streamHeader_;
  std::optional<http::response_serializer<http::empty_body>> streamSerializer_;
  std::string chunk_;
  unsigned version_ = 11;
  size_t served_ = 0;
  bool keepAlive_ = false;
  bool head_ = false;
  bool closed_ = false;
};

std::string shownAddress(const std::string& host, int port) {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::string clientAddress(const tcp::socket& socket) {
  ErrorCode failed;
  const tcp::endpoint peer = socket.remote_endpoint(failed);
  if (failed) return {};
  net::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

}  // namespace

class HttpServer::Implementation {
 public:
  Implementation(HttpServerSettings settings, HttpHandlers handlers)
      : shared_(std::move(settings), std::move(handlers)),
        loops_(makeLoops(shared_.settings.ioThreads)),
        acceptor_(accepting_.context),
        retry_(accepting_.context) {
    const HttpServerSettings& own = shared_.settings;
#if ZQ_SERVE_TLS
    if (!own.tlsCertificate.empty()) tls_.emplace(makeTlsContext(own.tlsCertificate, own.tlsKey));
#else
    if (!own.tlsCertificate.empty())
      throw std::runtime_error(
          "this build has no TLS library; it serves plain HTTP on loopback only");
#endif
    listen(own.host, own.port);
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  void run() {
    accept();
    watchMemory();
    std::vector<std::thread> serving;
    for (const auto& loop : loops_)
      serving.emplace_back([&context = loop->context] { context.run(); });
    accepting_.context.run();
    for (std::thread& thread : serving) thread.join();
    shared_.work.join();
    shared_.writers.join();
  }

  void stop() {
    accepting_.context.stop();
    for (const auto& loop : loops_) loop->context.stop();
  }

 private:
  // One event loop a thread, each with connections of its own: a connection's steps never run on
  // two threads, so they need no strand, and the threads share no queue.
  //
  // A loop's timer in the kernel follows the earliest of its deadlines and is set again whenever
  // a new one is the earliest. A connection's timer waits again when it opens and whenever its
  // wait ends before the connection's deadline, which with many connections is often, so each
  // loop keeps a beat that is always sooner (every second; the connections' deadlines are seconds
  // long): the kernel's timer is then set once a beat instead of at every such wait.
  struct Loop {
    Loop() { beat(); }
    void beat() {
      heartbeat.expires_after(kBeat);
      heartbeat.async_wait([this](const ErrorCode& stopped) {
        if (!stopped) beat();
      });
    }
    net::io_context context{1};
    net::executor_work_guard<net::io_context::executor_type> busy{context.get_executor()};
    net::steady_timer heartbeat{context};
  };
  static std::vector<std::unique_ptr<Loop>> makeLoops(size_t count) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<Loop>());
    return loops;
  }

  void listen(const std::string& host, int port) {
    const std::string shown = shownAddress(host, port);
    ErrorCode failed;
    tcp::resolver resolver(loops_.front()->context);
    const auto found =
        resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, failed);
    if (failed || found.empty())
      throw std::runtime_error("cannot listen on " + shown + ": " + failed.message());
    const tcp::endpoint endpoint = found.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), failed);
#ifdef _WIN32
    // Another program cannot bind the same port while this one listens (nor the reverse).
    using ExclusiveAddress = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!failed) acceptor_.set_option(ExclusiveAddress(true), failed);
#else
    // A port whose last connections are still closing can be taken again; one that another
    // program listens on cannot.
    if (!failed) acceptor_.set_option(tcp::acceptor::reuse_address(true), failed);
#endif
    if (!failed) acceptor_.bind(endpoint, failed);
    if (!failed) acceptor_.listen(net::socket_base::max_listen_connections, failed);
    if (failed) throw std::runtime_error("cannot listen on " + shown + ": " + failed.message());
  }

  void accept() {
    Loop& next = *loops_[nextLoop_++ % loops_.size()];
    acceptor_.async_accept(next.context,
                           [this, &next](const ErrorCode& failed, tcp::socket socket) {
                             if (failed == net::error::operation_aborted) return;
                             if (failed) {
                               // Out of descriptors, most likely: the backlog waits a
                               // moment instead of a busy loop.
                               retry_.expires_after(kAcceptRetry);
                               retry_.async_wait([this](const ErrorCode&) { accept(); });
                               return;
                             }
                             admit(std::move(socket), next);
                             accept();
                           });
  }

  // Each second: once many connections have closed since the last look, the memory they held
  // goes back to the system, so that a burst of connections does not leave the service larger.
  void watchMemory() {
    memoryTimer_.expires_after(kMemoryLook);
    memoryTimer_.async_wait([this](const ErrorCode& stopped) {
      if (stopped) return;
      const size_t open = shared_.limits.open();
      mostOpen_ = std::max(mostOpen_, open);
      if (mostOpen_ - open >= kClosedBeforeRelease) {
        releaseFreeMemory();
        mostOpen_ = open;
      }
      watchMemory();
    });
  }

  // An accepted socket on its way to its loop, in memory that comes back to the accepting thread
  // (see Loop accepting_).
  struct Handover {
    using allocator_type = RecycledAllocator<void>;
    allocator_type get_allocator() const noexcept { return allocator_type(server->handovers_); }
    void operator()() { server->open(std::move(socket), std::move(address)); }
    Implementation* server;
    tcp::socket socket;
    std::string address;
  };

  void admit(tcp::socket socket, Loop& loop) {
    std::string address = clientAddress(socket);
    if (address.empty() || !shared_.limits.admit(address)) return;  // closed as it goes
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // an answer goes out whole at once
    // The connection is made on its own loop's thread, which alone runs its steps from then on,
    // so that its memory comes from that thread's arena. Made here, on the accepting thread, the
    // connections of a burst were interleaved with the loops' records of their sockets, which
    // outlive them, and the memory they freed could not go back to the system.
    net::post(loop.context.get_executor(), Handover{this, std::move(socket), std::move(address)});
  }

  void open(tcp::socket socket, std::string address) {
#if ZQ_SERVE_TLS
    if (tls_) {
      using TlsStream = beast::ssl_stream<tcp::socket>;
      std::make_shared<Connection<TlsStream>>(shared_, TlsStream(std::move(socket), *tls_),
                                              std::move(address))
          ->start();
      return;
    }
#endif
    std::make_shared<Connection<tcp::socket>>(shared_, std::move(socket), std::move(address))
        ->start();
  }

  Shared shared_;
  // Before the loops: a hand-over still queued when they end is freed into it.
  RecycledBlocks handovers_{kHandoverBlock};
  std::vector<std::unique_ptr<Loop>> loops_;
  // Accepts on a thread that serves no connection. The loops' records of their sockets, made as
  // each is accepted and kept by the loops for later sockets, then lie packed together in that
  // thread's arena: where a loop's connections, or the hand-overs of the sockets, were made and
  // freed among them, a burst's memory stayed in the pages that the records kept alive.
  Loop accepting_;
  size_t nextLoop_ = 0;
#if ZQ_SERVE_TLS
  std::optional<net::ssl::context> tls_;
#endif
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  net::steady_timer memoryTimer_{accepting_.context};
  size_t mostOpen_ = 0;
};

HttpServer::HttpServer(HttpServerSettings settings, HttpHandlers handlers)
    : implementation_(std::make_unique<Implementation>(std::move(settings), std::move(handlers))) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return implementation_->port(); }
void HttpServer::run() { implementation_->run(); }
void HttpServer::stop() { implementation_->stop(); }

}  // namespace zqserve

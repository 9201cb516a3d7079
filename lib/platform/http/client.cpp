#include "lib/platform/http/client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace convoy::http {

const Error ErrConnectTimeout = Error::New("http: connect timeout");
const Error ErrTLSHandshakeTimeout = Error::New("net/http: TLS handshake timeout");
const Error ErrResponseHeaderTimeout = Error::New("net/http: timeout awaiting response headers");
const Error ErrInactivityTimeout = Error::New("http: no data received within the inactivity limit");
const Error ErrBodyClosed = Error::New("http: read on closed response body");

namespace {

using Steady = std::chrono::steady_clock;

void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

Duration micros(curl_off_t us) { return std::chrono::microseconds(us); }

bool isIpLiteral(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

struct UrlParts {
  std::string scheme, host, port;
};

Result<UrlParts> splitUrl(const std::string& url, bool guessScheme) {
  CURLU* u = curl_url();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, &curl_url_cleanup);
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | (guessScheme ? CURLU_GUESS_SCHEME : 0);
  if (CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return Unexpected(Error::New("parse \"" + url + "\": " + curl_url_strerror(rc)));
  }
  UrlParts parts;
  auto get = [&](CURLUPart part, std::string& out, unsigned f) {
    char* v = nullptr;
    if (curl_url_get(u, part, &v, f) == CURLUE_OK && v) {
      out = v;
      curl_free(v);
    }
  };
  get(CURLUPART_SCHEME, parts.scheme, 0);
  get(CURLUPART_HOST, parts.host, 0);
  get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
  if (parts.host.empty()) return Unexpected(Error::New("http: no host in request URL"));
  return parts;
}

std::string stripBrackets(const std::string& h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

}  // namespace

// One (multi, easy) pair: the easy handle's connection lives in the multi's
// cache, so a pair returned idle keeps at most one live connection for its key.
struct PoolHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string key;
  Steady::time_point idleSince;
  uint64_t generation = 0;

  PoolHandle() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~PoolHandle() {
    // The easy handle is never attached here; cleaning the multi closes its connection.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct Client::Pool : std::enable_shared_from_this<Client::Pool> {
  ClientOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::deque<std::unique_ptr<PoolHandle>>> idle;
  size_t idleCount = 0;
  std::map<std::string, int> busy;  // per host: requests holding a connection
  uint64_t generation = 0;

  explicit Pool(ClientOptions o) : opts(std::move(o)) {}

  bool expired(const PoolHandle& h, Steady::time_point now) const {
    return opts.idleConnTimeout > Duration{0} && now - h.idleSince > opts.idleConnTimeout;
  }

  std::unique_ptr<PoolHandle> checkout(const std::string& key) {
    std::vector<std::unique_ptr<PoolHandle>> drop;
    std::unique_ptr<PoolHandle> got;
    {
      std::lock_guard lk(mu);
      auto it = idle.find(key);
      const auto now = Steady::now();
      while (it != idle.end() && !it->second.empty()) {
        auto h = std::move(it->second.back());
        it->second.pop_back();
        --idleCount;
        if (expired(*h, now)) {
          drop.push_back(std::move(h));
          continue;
        }
        got = std::move(h);
        break;
      }
      if (it != idle.end() && it->second.empty()) idle.erase(it);
      if (!got) {
        got = std::make_unique<PoolHandle>();
        got->generation = generation;
      }
    }
    got->key = key;
    return got;
  }

  void giveBack(std::unique_ptr<PoolHandle> h) {
    std::vector<std::unique_ptr<PoolHandle>> drop;
    {
      std::lock_guard lk(mu);
      if (h->generation != generation || opts.maxIdleConns <= 0 || opts.maxIdleConnsPerHost <= 0) {
        drop.push_back(std::move(h));
      } else {
        h->idleSince = Steady::now();
        auto& q = idle[h->key];
        if (static_cast<int>(q.size()) >= opts.maxIdleConnsPerHost) {
          drop.push_back(std::move(q.front()));
          q.pop_front();
          --idleCount;
        }
        q.push_back(std::move(h));
        ++idleCount;
        while (static_cast<int>(idleCount) > opts.maxIdleConns) {
          auto oldest = idle.end();
          for (auto it = idle.begin(); it != idle.end(); ++it) {
            if (!it->second.empty() &&
                (oldest == idle.end() || it->second.front()->idleSince < oldest->second.front()->idleSince))
              oldest = it;
          }
          drop.push_back(std::move(oldest->second.front()));
          oldest->second.pop_front();
          --idleCount;
          if (oldest->second.empty()) idle.erase(oldest);
        }
      }
    }
  }

  void closeIdle() {
    std::map<std::string, std::deque<std::unique_ptr<PoolHandle>>> drop;
    std::lock_guard lk(mu);
    ++generation;
    drop.swap(idle);
    idleCount = 0;
  }

  Error acquireSlot(const Context& ctx, const std::string& host) {
    if (opts.maxConnsPerHost <= 0) return {};
    std::unique_lock lk(mu);
    if (busy[host] < opts.maxConnsPerHost) {
      ++busy[host];
      return {};
    }
    lk.unlock();  // the callback runs at once, taking the lock, when the context has ended
    std::weak_ptr<Pool> self = weak_from_this();
    auto reg = ctx.OnDone([self] {
      if (auto p = self.lock()) {
        std::lock_guard l(p->mu);
        p->cv.notify_all();
      }
    });
    lk.lock();
    while (busy[host] >= opts.maxConnsPerHost) {
      if (ctx.Done()) return ctx.Err();
      cv.wait(lk);
    }
    ++busy[host];
    return {};
  }

  void releaseSlot(const std::string& host) {
    if (opts.maxConnsPerHost <= 0) return;
    std::lock_guard lk(mu);
    if (--busy[host] <= 0) busy.erase(host);
    cv.notify_all();
  }
};

// One request in flight; driven by whichever thread waits on it.
class Transfer {
 public:
  Transfer(std::shared_ptr<Client::Pool> pool, std::unique_ptr<PoolHandle> h, Context ctx, std::string hostKey)
      : pool_(std::move(pool)), h_(std::move(h)), ctx_(std::move(ctx)), hostKey_(std::move(hostKey)) {}

  ~Transfer() { finish(); }

  Error start(Request& req, const UrlParts& url, const std::string& proxy, const ClientOptions& o);
  Error driveUntilHeaders() { return drive(true); }
  Result<size_t> read(std::span<char> buf);
  // Ends the transfer early; its connection is closed.
  void abort() { finish(); }

  std::unique_ptr<Response> takeResponse();
  Timings timings() const { return timings_; }

 private:
  static size_t onWrite(char* p, size_t sz, size_t nm, void* ud);
  static size_t onHeader(char* p, size_t sz, size_t nm, void* ud);
  static size_t onRead(char* p, size_t sz, size_t nm, void* ud);
  static int onProgress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
  static curl_socket_t onOpenSocket(void* ud, curlsocktype purpose, curl_sockaddr* addr);
  static int onSockOpt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }
  static int onPrereq(void* ud, char*, char*, int, int) {
    static_cast<Transfer*>(ud)->ready_ = true;
    return CURL_PREREQFUNC_OK;
  }

  Error drive(bool untilHeaders);
  void collect();
  Error checkLimits(Steady::time_point now);
  void fail(Error e);
  void finish();
  void readTimings();
  size_t buffered() const { return buf_.size() - bufPos_; }
  void touch() { lastActivity_ = Steady::now(); }

  std::shared_ptr<Client::Pool> pool_;
  std::unique_ptr<PoolHandle> h_;
  Context ctx_;
  std::string hostKey_;
  bool attached_ = false;
  bool slotHeld_ = true;

  struct Waker {
    std::mutex mu;
    CURLM* multi = nullptr;
  };
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  DoneRegistration doneReg_;

  // Request side.
  std::unique_ptr<Reader> body_;
  bool hasBody_ = false;
  bool uploadDone_ = false;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::shared_ptr<Dialer> dialer_;
  std::string dialTarget_;
  Error dialErr_;
  int sock_ = -1;       // the socket being connected, watched for the end of the TCP phase
  bool ready_ = false;  // connected (TLS included) and about to send
  Error readErr_;
  bool https_ = false;

  // Limits.
  Duration connectLimit_{0}, tlsLimit_{0}, headerLimit_{0}, inactivityLimit_{0};
  Steady::time_point start_, lastActivity_;
  std::optional<Steady::time_point> connectedAt_, sentAt_;
  curl_off_t lastUl_ = 0, lastDl_ = 0;

  // Response side.
  int status_ = 0;
  std::string statusText_, proto_;
  Header header_;
  std::string lastName_;
  bool headersDone_ = false;
  bool headersTaken_ = false;
  std::string buf_;
  size_t bufPos_ = 0;
  size_t bufCap_ = 0;
  bool paused_ = false;
  bool done_ = false;
  Error err_;
  Timings timings_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
};

Error Transfer::start(Request& req, const UrlParts& url, const std::string& proxy, const ClientOptions& o) {
  CURL* e = h_->easy;
  curl_easy_reset(e);
  https_ = url.scheme == "https";
  bufCap_ = std::max<size_t>(o.bodyBufferBytes, 16 * 1024);
  connectLimit_ = o.connectTimeout;
  tlsLimit_ = o.tlsHandshakeTimeout;
  headerLimit_ = req.responseHeaderTimeout.value_or(o.responseHeaderTimeout);
  inactivityLimit_ = req.inactivityTimeout.value_or(o.inactivityTimeout);

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // object keys keep their dot segments
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  // The environment's proxy settings are never consulted: "" here means none,
  // and an empty exclusion list keeps no_proxy from bypassing a given proxy.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");

  const long connectMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(o.connectTimeout + std::max(o.tlsHandshakeTimeout, Duration{0})).count());
  if (connectMs > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (o.keepAlive > Duration{0}) {
    const long secs = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(o.keepAlive).count());
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, secs);
  }
  if (o.idleConnTimeout > Duration{0}) {
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                     std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(o.idleConnTimeout).count()));
  }
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(o.expectContinueTimeout).count()));
  if (!o.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.caFile.c_str());
  if (o.insecureSkipVerify) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Method and body.
  const std::string& m = req.method;
  const bool bodyMethod = m == "PUT" || m == "POST" || m == "PATCH";
  body_ = std::move(req.body);
  hasBody_ = body_ != nullptr || bodyMethod;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody_) {
    if (!body_) {
      body_ = std::make_unique<StringReader>("");
      req.contentLength = 0;
    }
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.contentLength));
    if (m != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Headers: curl's own Accept and Expect are dropped unless the caller sets them.
  bool hasAccept = false, hasExpect = false;
  for (const auto& [name, values] : req.header) {
    if (name == "Accept") hasAccept = true;
    if (name == "Expect") hasExpect = true;
    for (const auto& v : values) {
      std::string line = v.empty() ? name + ";" : name + ": " + v;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
  }
  if (!hasAccept) headers_ = curl_slist_append(headers_, "Accept:");
  if (!hasExpect) headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

  // A dialer opens the connection itself; curl must not resolve the name first,
  // so the target is pinned to a placeholder address the dialer never uses.
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  if (o.dialer) {
    dialer_ = o.dialer;
    std::string host = url.host, port = url.port;
    if (!proxy.empty()) {
      CONVOY_ASSIGN_OR_RETURN(UrlParts p, splitUrl(proxy, true));
      host = p.host;
      port = p.port;
    }
    dialTarget_ = JoinHostPort(stripBrackets(host), port);
    if (!isIpLiteral(host)) {
      const std::string pin = host + ":" + port + ":127.0.0.1";
      resolve_ = curl_slist_append(resolve_, pin.c_str());
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_);
    }
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSockOpt);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
  }

  {
    std::lock_guard lk(waker_->mu);
    waker_->multi = h_->multi;
  }
  auto waker = waker_;
  doneReg_ = ctx_.OnDone([waker] {
    std::lock_guard lk(waker->mu);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });
  if (CURLMcode mc = curl_multi_add_handle(h_->multi, e); mc != CURLM_OK) {
    return Error::New(std::string("http: ") + curl_multi_strerror(mc));
  }
  attached_ = true;
  start_ = Steady::now();
  touch();
  return {};
}

size_t Transfer::onWrite(char* p, size_t sz, size_t nm, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t n = sz * nm;
  if (t->buffered() >= t->bufCap_) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->bufPos_ == t->buf_.size()) {
    t->buf_.clear();
    t->bufPos_ = 0;
  } else if (t->bufPos_ > t->bufCap_) {
    t->buf_.erase(0, t->bufPos_);
    t->bufPos_ = 0;
  }
  t->buf_.append(p, n);
  t->touch();
  return n;
}

size_t Transfer::onHeader(char* p, size_t sz, size_t nm, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t n = sz * nm;
  std::string_view line(p, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  t->touch();
  if (t->headersDone_) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->header_ = Header();
    t->lastName_.clear();
    const size_t sp = line.find(' ');
    t->proto_ = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    t->status_ = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
      t->status_ = t->status_ * 10 + (rest[i] - '0');
    t->statusText_ = std::string(rest);
    return n;
  }
  if (line.empty()) {
    if (t->status_ >= 200 || t->status_ == 101) t->headersDone_ = true;
    return n;
  }
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  if ((line.front() == ' ' || line.front() == '\t') && !t->lastName_.empty()) {
    // An obsolete folded line continues the previous value.
    auto* vals = const_cast<std::vector<std::string>*>(t->header_.Values(t->lastName_));
    if (vals && !vals->empty()) vals->back() += " " + std::string(trim(line));
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->lastName_ = CanonicalHeaderKey(line.substr(0, colon));
  t->header_.Add(t->lastName_, trim(line.substr(colon + 1)));
  return n;
}

size_t Transfer::onRead(char* p, size_t sz, size_t nm, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  if (!t->body_) return 0;
  auto r = t->body_->Read(std::span<char>(p, sz * nm));
  if (!r) {
    t->readErr_ = r.error();
    return CURL_READFUNC_ABORT;
  }
  if (*r == 0) t->uploadDone_ = true;
  return *r;
}

int Transfer::onProgress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(ud);
  if (dlnow != t->lastDl_ || ulnow != t->lastUl_) {
    t->lastDl_ = dlnow;
    t->lastUl_ = ulnow;
    t->touch();
  }
  return 0;
}

curl_socket_t Transfer::onOpenSocket(void* ud, curlsocktype purpose, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(ud);
  if (purpose != CURLSOCKTYPE_IPCXN || !t->dialer_) {
    const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (purpose == CURLSOCKTYPE_IPCXN) t->sock_ = fd;
    return fd;
  }
  auto fd = t->dialer_->DialContext(t->ctx_, "tcp", t->dialTarget_);
  if (!fd) {
    if (!t->dialErr_) t->dialErr_ = fd.error();
    return CURL_SOCKET_BAD;
  }
  t->connectedAt_ = Steady::now();
  return fd->release();
}

void Transfer::readTimings() {
  CURL* e = h_->easy;
  curl_off_t v = 0;
  if (curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &v) == CURLE_OK) timings_.nameLookup = micros(v);
  if (curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &v) == CURLE_OK) timings_.connect = micros(v);
  if (curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &v) == CURLE_OK) timings_.tlsHandshake = micros(v);
  if (curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &v) == CURLE_OK) timings_.requestSent = micros(v);
  if (curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &v) == CURLE_OK) timings_.firstByte = micros(v);
  if (curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &v) == CURLE_OK) timings_.bytesReceived = v;
  if (curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &v) == CURLE_OK) timings_.bytesSent = v;
  long connects = 0;
  if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) timings_.reusedConnection = connects == 0;
  timings_.total = std::chrono::duration_cast<Duration>(Steady::now() - start_);
  if (timings_.remoteAddr.empty()) {
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        char ip[INET6_ADDRSTRLEN] = {0};
        int port = 0;
        if (ss.ss_family == AF_INET) {
          auto* a = reinterpret_cast<sockaddr_in*>(&ss);
          ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
          port = ntohs(a->sin_port);
        } else if (ss.ss_family == AF_INET6) {
          auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
          ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
          port = ntohs(a->sin6_port);
        }
        if (ip[0]) timings_.remoteAddr = JoinHostPort(ip, std::to_string(port));
      }
    }
  }
}

void Transfer::fail(Error e) {
  if (!err_) err_ = std::move(e);
  finish();
}

void Transfer::finish() {
  if (!h_) return;
  if (attached_) {
    readTimings();
    {
      std::lock_guard lk(waker_->mu);
      waker_->multi = nullptr;
    }
    doneReg_.Release();
    // Removing a transfer that has not completed closes its connection.
    curl_multi_remove_handle(h_->multi, h_->easy);
    attached_ = false;
  }
  done_ = true;
  // The easy handle must not point at our lists or callbacks once reused.
  curl_easy_reset(h_->easy);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  curl_slist_free_all(resolve_);
  resolve_ = nullptr;
  if (slotHeld_) {
    slotHeld_ = false;
    pool_->releaseSlot(hostKey_);
  }
  pool_->giveBack(std::move(h_));
  body_.reset();
}

void Transfer::collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h_->multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const CURLcode rc = msg->data.result;
    if (rc != CURLE_OK && !err_) {
      if (dialErr_) {
        err_ = dialErr_;
      } else if (readErr_) {
        err_ = Wrap(readErr_, "http: reading request body");
      } else {
        std::string text = std::string("http: ") + curl_easy_strerror(rc);
        if (errbuf_[0]) text += ": " + std::string(errbuf_);
        if (rc == CURLE_OPERATION_TIMEDOUT && !connectedAt_ && !ready_) {
          err_ = Error::Make(text, ErrConnectTimeout);
        } else {
          err_ = Error::WithKind(text, "curl", static_cast<int>(rc));
        }
      }
    } else if (rc == CURLE_OK && !headersDone_ && !err_) {
      err_ = Error::New("http: server closed the connection without a complete response");
    }
    finish();
    return;
  }
}

Error Transfer::checkLimits(Steady::time_point now) {
  if (inactivityLimit_ > Duration{0} && now - lastActivity_ > inactivityLimit_) return ErrInactivityTimeout;
  if (headersDone_) return {};
  if (!ready_) {
    if (!connectedAt_ && sock_ >= 0) {
      sockaddr_storage peer;
      socklen_t len = sizeof peer;
      if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) connectedAt_ = now;
    }
    if (connectedAt_) {
      if (https_ && tlsLimit_ > Duration{0} && now - *connectedAt_ > tlsLimit_) return ErrTLSHandshakeTimeout;
    } else if (!dialer_ && connectLimit_ > Duration{0} && now - start_ > connectLimit_) {
      return ErrConnectTimeout;
    }
    return {};
  }
  sock_ = -1;
  if (!sentAt_ && (!hasBody_ || uploadDone_)) sentAt_ = now;
  if (sentAt_ && headerLimit_ > Duration{0} && now - *sentAt_ > headerLimit_) return ErrResponseHeaderTimeout;
  return {};
}

Error Transfer::drive(bool untilHeaders) {
  touch();  // the inactivity limit counts only time the caller spends waiting
  auto satisfied = [&] { return done_ || (untilHeaders ? headersDone_ : buffered() > 0); };
  while (!satisfied()) {
    if (ctx_.Done()) {
      fail(ctx_.Err());
      break;
    }
    if (paused_ && buffered() == 0) {
      paused_ = false;
      touch();
      curl_easy_pause(h_->easy, CURLPAUSE_CONT);  // may deliver the held chunk at once
      if (satisfied()) break;
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(h_->multi, &running); mc != CURLM_OK) {
      fail(Error::New(std::string("http: ") + curl_multi_strerror(mc)));
      break;
    }
    collect();
    if (satisfied()) break;
    if (paused_) continue;  // the buffer is full: the reader's turn
    if (Error e = checkLimits(Steady::now()); e) {
      fail(e);
      break;
    }
    long tmo = -1;
    curl_multi_timeout(h_->multi, &tmo);
    int waitMs = (tmo < 0 || tmo > 100) ? 100 : static_cast<int>(tmo);
    curl_multi_poll(h_->multi, nullptr, 0, waitMs, nullptr);
  }
  return err_;
}

Result<size_t> Transfer::read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (buffered() == 0 && !done_) drive(false);
  if (buffered() > 0) {
    const size_t n = std::min(buf.size(), buffered());
    std::memcpy(buf.data(), buf_.data() + bufPos_, n);
    bufPos_ += n;
    return n;
  }
  if (err_) return Unexpected(err_);
  return size_t{0};
}

namespace {

// The body length a reply announces: unknown (-1) under a transfer coding,
// whose framing wins over any length; an error when the reply gives lengths
// that disagree, so a short or long body is never taken as complete.
Result<int64_t> announcedLength(const Header& h) {
  if (h.Values("Transfer-Encoding") != nullptr) return int64_t{-1};
  const std::vector<std::string>* values = h.Values("Content-Length");
  if (values == nullptr) return int64_t{-1};
  int64_t length = -1;
  for (const std::string& value : *values) {
    // A field may also carry a list ("5, 5").
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      int64_t v = -1;
      auto res = std::from_chars(item.data(), item.data() + item.size(), v);
      if (item.empty() || res.ec != std::errc() || res.ptr != item.data() + item.size() || v < 0) {
        return Unexpected(Error::New("http: malformed reply: invalid Content-Length \"" + value + "\""));
      }
      if (length >= 0 && v != length) {
        return Unexpected(Error::New("http: malformed reply: conflicting Content-Length values"));
      }
      length = v;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

}  // namespace

std::unique_ptr<Response> Transfer::takeResponse() {
  auto r = std::make_unique<Response>();
  r->StatusCode = status_;
  r->Status = statusText_;
  r->Proto = proto_;
  r->header = std::move(header_);
  header_ = Header();
  if (h_) readTimings();
  r->timings = timings_;
  return r;
}

ResponseBody::ResponseBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
ResponseBody::~ResponseBody() { Close(); }

Result<size_t> ResponseBody::Read(std::span<char> buf) {
  if (closed_) return Unexpected(ErrBodyClosed);
  return t_->read(buf);
}

void ResponseBody::Close() {
  if (closed_) return;
  closed_ = true;
  t_->abort();
}

Timings ResponseBody::GetTimings() const { return t_->timings(); }

Client::Client(ClientOptions opts) : opts_(std::move(opts)), proxy_(opts_.proxy) {
  globalInit();
  pool_ = std::make_shared<Pool>(opts_);
}

Client::~Client() = default;

void Client::SetProxy(std::string proxy) {
  {
    std::lock_guard lk(proxyMu_);
    proxy_ = std::move(proxy);
  }
  pool_->closeIdle();
}

std::string Client::Proxy() const {
  std::lock_guard lk(proxyMu_);
  return proxy_;
}

void Client::CloseIdleConnections() { pool_->closeIdle(); }

Result<std::unique_ptr<Response>> Client::Do(const Context& ctx, Request req) {
  if (ctx.Done()) return Unexpected(ctx.Err());
  CONVOY_ASSIGN_OR_RETURN(UrlParts url, splitUrl(req.url, false));
  if (url.scheme != "http" && url.scheme != "https") {
    return Unexpected(Error::New("http: unsupported protocol scheme \"" + url.scheme + "\""));
  }
  const std::string proxy = req.proxy ? *req.proxy : Proxy();
  const std::string hostKey = url.scheme + "://" + url.host + ":" + url.port;
  CONVOY_TRY(pool_->acquireSlot(ctx, hostKey));
  auto t = std::make_unique<Transfer>(pool_, pool_->checkout(hostKey + "|" + proxy + "|" + req.poolKey), ctx, hostKey);
  if (Error e = t->start(req, url, proxy, opts_); e) return Unexpected(e);
  if (Error e = t->driveUntilHeaders(); e) return Unexpected(e);
  auto resp = t->takeResponse();
  auto length = announcedLength(resp->header);
  if (!length) {
    t->abort();
    return Unexpected(length.error());
  }
  resp->ContentLength = *length;
  resp->Body = std::make_unique<ResponseBody>(std::move(t));
  return resp;
}

}  // namespace convoy::http

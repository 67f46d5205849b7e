#include "emulator/bluetooth/btsdk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/bluetooth/bt_state.h"
#include "platform/ce/device_file.h"
#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/serial/serial.h"

namespace bt = emulator::bt;

namespace {

constexpr DWORD kAnswerGapMs = 1000;  // between two answers of an inquiry, and after the last
constexpr DWORD kHoldPollMs = 100;    // how often a held inquiry looks at the hold again
constexpr DWORD kConnectMs = 500;     // until a connection request is answered
constexpr DWORD kPortPollMs = 50;     // how often the remote port service looks for a stop

bool OnThread(const std::thread::id& id) {
    return id == std::this_thread::get_id();
}

// Waits `ms` on the platform clock, or until `still` no longer holds; whether it still holds.
bool Pause(std::condition_variable& wake, std::unique_lock<std::mutex>& lk, DWORD ms,
           const std::function<bool()>& still) {
    wake.wait_for(lk, platform::RealDuration(ms), [&] { return !still(); });
    return still();
}

// The remote device's serial-port service on a connection's virtual COM port.
class PortService {
  public:
    static std::shared_ptr<PortService> Start(unsigned com, bt::Spp spp) {
        auto peer = platform::serial::PortPeer::CreateIn(ce::PortFolder(ce::StateDir()).string(),
                                                         "COM" + std::to_string(com) + ":");
        if (!peer) return nullptr;
        auto s = std::make_shared<PortService>();
        s->peer_ = std::move(peer);
        s->spp_ = spp;
        s->thread_ = std::thread([s = s.get()] { s->Serve(); });
        return s;
    }
    ~PortService() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        peer_.reset();  // the port goes
    }

  private:
    void Serve() {
        while (!stop_) {
            if (!peer_->Connected()) {
                peer_->Accept(kPortPollMs);
                continue;
            }
            auto event = peer_->Next(kPortPollMs);
            if (!event || event->kind != platform::serial::PeerEvent::Kind::Data) continue;
            std::vector<std::uint8_t> bytes = event->data;
            const auto count = static_cast<unsigned>(bytes.size());
            bt::Modify(ce::StateDir(), [&](bt::State& st) {
                st.sppReceived += count;
                return true;
            });
            switch (spp_) {
                case bt::Spp::Echo:
                    peer_->Write(bytes);
                    break;
                case bt::Spp::Garbled:
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
                    peer_->Write(bytes);
                    break;
                case bt::Spp::Drop:
                    peer_->Disconnect();
                    break;
                default:
                    break;  // silent: takes everything, answers nothing
            }
        }
    }

    std::unique_ptr<platform::serial::PortPeer> peer_;
    bt::Spp spp_ = bt::Spp::Silent;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// ---- inquiries ----

struct CBtIf::Inquiry {
    std::mutex lock;
    std::condition_variable wake;
    CBtIf* owner = nullptr;
    unsigned asked = 0;    // the inquiry asked for last
    unsigned handled = 0;  // the one the worker took up
    bool running = false;  // inquiry `asked` is under way
    bool quit = false;
    std::vector<bt::Peer> peers;  // in range when `asked` started
    std::mutex notifying;         // held while a notification runs
    std::thread worker;
    std::thread::id workerId;

    bool Current(unsigned g) const { return !quit && running && asked == g; }

    // Calls `fn` on the owner while inquiry g is current (lk held on entry and return); with
    // `finish` the inquiry is over once it is called. False when it was not called.
    bool Notify(std::unique_lock<std::mutex>& lk, unsigned g, bool finish,
                const std::function<void(CBtIf*)>& fn) {
        lk.unlock();
        std::lock_guard<std::mutex> busy(notifying);
        lk.lock();
        CBtIf* o = owner;
        if (!Current(g) || !o) return false;
        if (finish) running = false;
        lk.unlock();
        fn(o);
        lk.lock();
        return true;
    }

    void Run() {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
            wake.wait(lk, [&] { return quit || (running && asked != handled); });
            if (quit) return;
            const unsigned g = asked;
            handled = g;
            const std::vector<bt::Peer> found = peers;
            const auto still = [&] { return Current(g); };
            short answers = 0;
            bool on = true;
            for (const bt::Peer& p : found) {
                on = Pause(wake, lk, kAnswerGapMs, still) && Notify(lk, g, false, [&](CBtIf* o) {
                         BD_ADDR a;
                         std::copy(p.address.begin(), p.address.end(), a);
                         DEV_CLASS cls{};
                         BD_NAME name{};
                         o->OnDeviceFound(a, cls, name, FALSE);
                     });
                if (!on) break;
                ++answers;
            }
            if (!on || !Pause(wake, lk, kAnswerGapMs, still)) continue;
            // Held (`bt hold on`): the inquiry finishes only once the hold is off.
            while (Current(g)) {
                lk.unlock();
                const bool hold = bt::Load(ce::StateDir()).hold;
                lk.lock();
                if (!hold) break;
                Pause(wake, lk, kHoldPollMs, still);
            }
            Notify(lk, g, true, [&](CBtIf* o) { o->OnInquiryFinished(TRUE, answers); });
        }
    }

    // Nothing more of the running inquiry is reported; a notification under way (on another
    // thread than this one) has returned.
    void Stop() {
        std::thread::id id;
        {
            std::lock_guard<std::mutex> g(lock);
            running = false;
            id = workerId;
        }
        wake.notify_all();
        if (id != std::thread::id() && !OnThread(id))
            std::lock_guard<std::mutex> barrier(notifying);
    }
};

struct CSppClient::Connection {
    std::mutex lock;
    std::condition_variable wake;
    CSppClient* owner = nullptr;
    unsigned asked = 0;
    bool active = false;  // request `asked` is open (requested, or up)
    bool quit = false;
    BD_ADDR address{};
    std::u16string serviceName;
    std::mutex notifying;
    std::thread worker;
    std::shared_ptr<PortService> port;

    bool Current(unsigned g) const { return !quit && active && asked == g; }

    void Run(unsigned g) {
        const auto dir = ce::StateDir();
        std::unique_lock<std::mutex> lk(lock);
        const auto still = [&] { return Current(g); };
        if (!Pause(wake, lk, kConnectMs, still)) return;
        BD_ADDR to;
        std::copy(std::begin(address), std::end(address), to);
        lk.unlock();
        const bt::State s = bt::Load(dir);
        bt::Address want;
        std::copy(std::begin(to), std::end(to), want.begin());
        const auto peer = std::find_if(s.peers.begin(), s.peers.end(),
                                       [&](const bt::Peer& p) { return p.address == want; });
        SPP_STATE_CODE state = SPP_CONNECTED;
        std::shared_ptr<PortService> service;
        if (!s.radio || peer == s.peers.end() || peer->spp == bt::Spp::Refuse)
            state = SPP_RFCOMM_CONNECTION_FAILED;
        else if (peer->spp == bt::Spp::None)
            state = SPP_SERVICE_NOT_FOUND;
        else if (!(service = PortService::Start(s.com, peer->spp)))
            state = SPP_PORT_IN_USE;
        lk.lock();
        if (!Current(g)) return;  // removed meanwhile: the service goes with `service`
        if (state != SPP_CONNECTED) active = false;
        port = service;
        const WORD com = state == SPP_CONNECTED ? static_cast<WORD>(s.com) : 0;
        const std::u16string name = serviceName;
        // The request stays open while connected; a failed one is over once reported.
        lk.unlock();
        std::lock_guard<std::mutex> busy(notifying);
        lk.lock();
        CSppClient* o = owner;
        if (quit || asked != g || !o) return;
        lk.unlock();
        BD_NAME deviceName{};
        o->OnSppStateChange(to, deviceName, name.c_str(), com, state);
        lk.lock();
    }

    // Ends the request or connection; a notification under way on another thread has returned.
    bool Remove(bool forGood) {
        std::thread old;
        std::shared_ptr<PortService> service;
        bool was = false;
        {
            std::lock_guard<std::mutex> g(lock);
            was = active;
            active = false;
            ++asked;  // nothing more is reported of the request that was open
            if (forGood) {
                quit = true;
                owner = nullptr;
            }
            old = std::move(worker);
            service = std::move(port);
        }
        wake.notify_all();
        if (old.joinable() && !OnThread(old.get_id()))
            std::lock_guard<std::mutex> barrier(notifying);
        if (service) service->Stop();
        if (old.joinable()) {
            if (OnThread(old.get_id()))
                old.detach();  // it ends once the notification it runs has returned
            else
                old.join();
        }
        return was;
    }
};

namespace {

std::mutex g_registryLock;
std::vector<std::weak_ptr<CBtIf::Inquiry>> g_inquiries;
std::vector<std::weak_ptr<CSppClient::Connection>> g_connections;
std::atomic<unsigned> g_shutdowns{0};

template <typename T>
void Register(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& item) {
    std::lock_guard<std::mutex> g(g_registryLock);
    std::erase_if(list, [](const std::weak_ptr<T>& w) { return w.expired(); });
    list.push_back(item);
}

}  // namespace

CBtIf::CBtIf() : inquiry_(std::make_shared<Inquiry>()) {
    inquiry_->owner = this;
    Register(g_inquiries, inquiry_);
}

CBtIf::~CBtIf() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(inquiry_->lock);
        inquiry_->quit = true;
        inquiry_->running = false;
        inquiry_->owner = nullptr;
        worker = std::move(inquiry_->worker);
    }
    inquiry_->wake.notify_all();
    if (worker.joinable()) {
        if (OnThread(worker.get_id()))
            worker.detach();  // deleted by its own notification: the worker ends after it
        else
            worker.join();
    }
}

BOOL CBtIf::GetLocalDeviceInfo() {
    const auto dir = ce::StateDir();
    if (dir.empty()) return FALSE;
    bool ok = false;
    bt::Address address{};
    if (!bt::Modify(dir, [&](bt::State& s) {
            if (!s.radio) return false;
            const bool fail = bt::TakeFailure(s.failLocal);
            ok = !fail;
            address = s.address;
            return fail;  // a count taken is written back
        }))
        return FALSE;
    if (!ok) return FALSE;
    std::copy(address.begin(), address.end(), m_BdAddr);
    return TRUE;
}

BOOL CBtIf::StartInquiry() {
    StopInquiry();
    const auto dir = ce::StateDir();
    if (dir.empty()) return FALSE;
    bool started = false;
    std::vector<bt::Peer> peers;
    if (!bt::Modify(dir, [&](bt::State& s) {
            if (!s.radio || bt::TakeFailure(s.failInquiry)) {
                ++s.refused;
            } else {
                ++s.inquiries;
                started = true;
                peers = s.peers;
            }
            return true;
        }))
        return FALSE;
    if (!started) return FALSE;
    // Once the lock is let go, the inquiry may already report, and its notification may delete
    // this object: nothing of it is touched after that, only our own hold on the inquiry.
    const std::shared_ptr<Inquiry> inquiry = inquiry_;
    {
        std::lock_guard<std::mutex> g(inquiry->lock);
        if (!inquiry->worker.joinable()) {
            inquiry->worker = std::thread([i = inquiry] { i->Run(); });
            inquiry->workerId = inquiry->worker.get_id();
        }
        ++inquiry->asked;
        inquiry->running = true;
        inquiry->peers = std::move(peers);
    }
    inquiry->wake.notify_all();
    return TRUE;
}

void CBtIf::StopInquiry() {
    inquiry_->Stop();
}

CSppClient::CSppClient() : connection_(std::make_shared<Connection>()) {
    connection_->owner = this;
    Register(g_connections, connection_);
}

CSppClient::~CSppClient() {
    connection_->Remove(true);
}

CSppClient::SPP_CLIENT_RETURN_CODE CSppClient::CreateConnection(const BD_ADDR bda,
                                                                LPCWSTR serviceName) {
    if (!bda || !serviceName) return INVALID_PARAMETER;
    const auto dir = ce::StateDir();
    if (dir.empty() || !bt::Load(dir).radio) return NO_BT_SERVER;
    std::thread old;
    {
        std::lock_guard<std::mutex> g(connection_->lock);
        if (connection_->active) return ALREADY_CONNECTED;
        old = std::move(connection_->worker);
    }
    // The last request's worker has reported (or was removed): it ends at once.
    if (old.joinable()) {
        if (OnThread(old.get_id()))
            old.detach();
        else
            old.join();
    }
    std::lock_guard<std::mutex> g(connection_->lock);
    std::copy(bda, bda + 6, connection_->address);
    connection_->serviceName = serviceName;
    const unsigned request = ++connection_->asked;
    connection_->active = true;
    connection_->worker = std::thread([c = connection_, request] { c->Run(request); });
    return SUCCESS;
}

CSppClient::SPP_CLIENT_RETURN_CODE CSppClient::RemoveConnection() {
    return connection_->Remove(false) ? SUCCESS : NOT_CONNECTED;
}

void WIDCOMMSDK_ShutDown() {
    std::vector<std::shared_ptr<CBtIf::Inquiry>> inquiries;
    std::vector<std::shared_ptr<CSppClient::Connection>> connections;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        for (auto& w : g_inquiries)
            if (auto i = w.lock()) inquiries.push_back(i);
        for (auto& w : g_connections)
            if (auto c = w.lock()) connections.push_back(c);
    }
    for (auto& i : inquiries) i->Stop();
    for (auto& c : connections) c->Remove(false);
    ++g_shutdowns;
}

unsigned WIDCOMMSDK_ShutDownCount() {
    return g_shutdowns.load();
}

#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

// One record as the broker gets it.
std::string ReadingJson(std::chrono::system_clock::time_point at, double hertz, const std::array<double, 4> &volts,
                        bool gateShort, bool prescaler, std::uint64_t seq);

// Publishes readings to PREFIX/reading (QoS 0) and a retained PREFIX/status
// "online"/"offline" (the offline one also as the last will), on a thread
// of its own, so that a broker that is down, goes away or refuses never
// holds up the recording. Readings wait for the broker in a bounded queue;
// beyond it the oldest are dropped and counted.
class TPublisher {
public:
    struct TSettings {
        std::string Host;
        int Port = 1883;
        std::string Prefix;
        std::string ClientId;
        std::string User;
        std::string Password;
        std::string CaFile;   // TLS when set
    };
    enum class TState { Connecting, Connected, Away };

    static constexpr size_t QueueLimit = 10000;

    explicit TPublisher(TSettings settings, size_t queueLimit = QueueLimit);
    ~TPublisher();
    TPublisher(const TPublisher &) = delete;
    TPublisher &operator=(const TPublisher &) = delete;

    // Sets up the client and starts connecting. False with a reason when the
    // settings cannot be used (a CA file that cannot be read, ...); a broker
    // that cannot be reached is no failure: it is tried again and again.
    bool Start(std::string &error);
    void Publish(std::string payload);
    // Says "offline" when connected, sends what is queued first, disconnects.
    void Stop();

    TState State() const;
    std::uint64_t Dropped() const;
    std::uint64_t Sent() const;
    size_t Queued() const;
    // Connection events (lost, refused, back) for the program's log.
    std::vector<std::string> TakeNotes();

    std::string ReadingTopic() const { return Settings.Prefix + "/reading"; }
    std::string StatusTopic() const { return Settings.Prefix + "/status"; }

private:
    void Run();
    void Flush();
    void Note(std::string text);
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnPublish(mosquitto *, void *self, int mid);

    TSettings Settings;
    size_t Limit;
    mosquitto *Client = nullptr;
    std::thread Loop;

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::string> Queue;
    std::vector<std::string> Notes;
    TState Now = TState::Connecting;
    bool Connected = false;
    bool Stopping = false;
    bool Reached = false;
    std::string LastProblem;
    std::atomic<bool> AwaitingOffline{false};
    int OfflineMid = -1;
    bool OfflineDone = false;
    std::uint64_t DroppedCount = 0;
    std::uint64_t SentCount = 0;
};

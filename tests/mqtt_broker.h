#pragma once
// A real mosquitto broker on a free loopback port for tests, with its own configuration in a
// temporary folder (and a password file when asked), and a subscriber that keeps every message.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <mosquitto.h>

#include "tests/loopback_listener.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace tq3::test {

// Runs a program to its end; its exit status, -1 when it could not run.
inline int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once something accepts connections on 127.0.0.1:port.
inline bool portAnswers(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

class MosquittoBroker {
public:
    // user and password: the one login the broker takes (none: anyone).
    explicit MosquittoBroker(const std::string& user = {}, const std::string& password = {}) {
        std::uint16_t port = 0;
        const int probe = listenOnLoopback(0, 1, port);
        ::close(probe);
        m_port = port;
        std::ofstream conf(m_dir.file("mosquitto.conf"));
        conf << "listener " << m_port << " 127.0.0.1\n";
        if (user.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            const std::string passwords = m_dir.file("passwords");
            runProgram({"mosquitto_passwd", "-b", "-c", passwords, user, password});
            conf << "allow_anonymous false\npassword_file " << passwords << "\n";
        }
        // Started as root it would become the mosquitto user, who cannot read the temp folder.
        // Sessions and their queued messages outlive a restart of the broker.
        conf << "persistence true\npersistence_location " << m_dir.path().string() << "/\n";
        if (::getuid() == 0) conf << "user root\n";
        conf.close();
        start();
    }
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (again) on its port; true once it answers.
    bool start() {
        const std::string conf = m_dir.file("mosquitto.conf");
        const std::string log = m_dir.file("mosquitto.log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"mosquitto", "-c", conf};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int failed =
            ::posix_spawnp(&m_pid, "mosquitto", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            m_pid = -1;
            return false;
        }
        for (int i = 0; i < 300; ++i) {
            if (portAnswers(m_port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool running() const { return m_pid > 0; }
    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& user = {}) const {
        return "mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(m_port);
    }
    std::string log() const { return TempDir::read(m_dir.file("mosquitto.log")); }

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained;
};

// Subscribes to every topic and keeps what comes, in order.
class MqttSubscriber {
public:
    // id: a session the broker keeps across reconnections and its own restarts (none: one
    // that ends with the connection).
    explicit MqttSubscriber(std::uint16_t port, const std::string& id = {}) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(id.empty() ? nullptr : id.c_str(), id.empty(), this);
        mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
        mosquitto_connect_callback_set(m_mosq, [](mosquitto* mosq, void* self, int rc) {
            if (rc == 0) mosquitto_subscribe(mosq, nullptr, "#", 1);
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            auto* me = static_cast<MqttSubscriber*>(self);
            const std::lock_guard lock(me->m_mutex);
            me->m_subscribed = true;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self,
                                                  const mosquitto_message* message) {
            auto* me = static_cast<MqttSubscriber*>(self);
            const std::lock_guard lock(me->m_mutex);
            me->m_messages.push_back({message->topic,
                                      std::string(static_cast<const char*>(message->payload),
                                                  static_cast<std::size_t>(message->payloadlen)),
                                      message->retain});
        });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 60);
        mosquitto_loop_start(m_mosq);
    }
    ~MqttSubscriber() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool subscribed() {
        const std::lock_guard lock(m_mutex);
        return m_subscribed;
    }
    std::vector<MqttMessage> messages() {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The messages of topic, in order.
    std::vector<MqttMessage> on(const std::string& topic) {
        std::vector<MqttMessage> found;
        for (MqttMessage& message : messages())
            if (message.topic == topic) found.push_back(std::move(message));
        return found;
    }

private:
    mosquitto* m_mosq = nullptr;
    std::mutex m_mutex;
    bool m_subscribed = false;
    std::vector<MqttMessage> m_messages;
};

} // namespace tq3::test

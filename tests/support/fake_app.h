#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/app/app_state.h"

namespace vexa::test_support {

// The running application without a window: a real runtime and real shared
// states, with every request to the shell recorded instead of carried out.
// Safe to call from any thread, like the real handle.
class FakeApp : public AppHandle {
  public:
    struct Emitted {
        std::string event;
        nlohmann::ordered_json payload;
    };

    explicit FakeApp(Runtime& runtime, std::string version = "0.2.1")
        : runtime_(runtime), version_(std::move(version)) {}

    // Tasks started on the runtime (the scheduler, start-up checks) hold the
    // app by reference, and the runtime usually outlives it: none may run on
    // once the app is gone. Then the database pool, whose workers would
    // otherwise hand results to a runtime that no longer exists.
    ~FakeApp() override {
        runtime_.stop();
        if (auto db = state_.db()) db->close();
    }

    Runtime& runtime() override { return runtime_; }
    AppState& state() override { return state_; }
    std::string version() const override { return version_; }

    Result<std::filesystem::path> app_data_dir() const override {
        std::lock_guard lock(mutex_);
        return app_data_dir_;
    }

    tl::expected<void, std::string> emit(std::string_view event,
                                         const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        if (emit_throws_) throw std::runtime_error("emit refused by the test");
        emitted_.push_back({std::string(event), payload});
        return {};
    }

    void show_main_window() override {
        std::lock_guard lock(mutex_);
        ++windows_shown_;
    }

    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_requests_.push_back(code);
    }

    tl::expected<void, std::string> register_shortcut(const std::string& shortcut) override {
        std::lock_guard lock(mutex_);
        if (shortcut_refusal_) return tl::unexpected(*shortcut_refusal_);
        shortcuts_.push_back(shortcut);
        return {};
    }

    void unregister_all_shortcuts() override {
        std::lock_guard lock(mutex_);
        shortcuts_.clear();
    }

    void apply_theme(const std::string& theme) override {
        std::lock_guard lock(mutex_);
        themes_.push_back(theme);
    }

    tl::expected<void, std::string> build_tray(const TrayMenu&) override {
        std::lock_guard lock(mutex_);
        ++trays_built_;
        return {};
    }

    asio::awaitable<Result<void>> reveal_in_explorer(std::string path) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(std::move(path));
        if (reveal_refusal_) co_return fail(*reveal_refusal_);
        co_return Result<void>{};
    }

    void show_error(const std::string& summary, const AppError& error) override {
        std::lock_guard lock(mutex_);
        errors_shown_.emplace_back(summary, error);
    }

    void notify(const std::string& summary, const std::string& body) override {
        std::lock_guard lock(mutex_);
        notifications_.emplace_back(summary, body);
    }

    std::vector<std::string> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

    // From now on every reveal fails with `error`, as when no file manager answers.
    void refuse_reveals(AppError error) {
        std::lock_guard lock(mutex_);
        reveal_refusal_ = std::move(error);
    }

    // The message boxes shown: their summary and error.
    std::vector<std::pair<std::string, AppError>> errors_shown() const {
        std::lock_guard lock(mutex_);
        return errors_shown_;
    }

    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }

    void set_app_data_dir(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        app_data_dir_ = std::move(dir);
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

    std::vector<int> exit_requests() const {
        std::lock_guard lock(mutex_);
        return exit_requests_;
    }

    // The shortcuts registered now (unregistering clears them all).
    std::vector<std::string> shortcuts() const {
        std::lock_guard lock(mutex_);
        return shortcuts_;
    }

    // From now on every shortcut registration fails with `reason`, as when
    // another program holds the combination.
    void refuse_shortcuts(std::string reason) {
        std::lock_guard lock(mutex_);
        shortcut_refusal_ = std::move(reason);
    }

    // From now on every emit throws, as a broken listener would.
    void throw_on_emit(bool on) {
        std::lock_guard lock(mutex_);
        emit_throws_ = on;
    }

    // Every theme handed to the shell, oldest first.
    std::vector<std::string> themes() const {
        std::lock_guard lock(mutex_);
        return themes_;
    }

    int trays_built() const {
        std::lock_guard lock(mutex_);
        return trays_built_;
    }

    int windows_shown() const {
        std::lock_guard lock(mutex_);
        return windows_shown_;
    }

  private:
    Runtime& runtime_;
    const std::string version_;
    AppState state_;

    mutable std::mutex mutex_;
    std::filesystem::path app_data_dir_ = "/nonexistent/vexa-test-data";
    std::vector<Emitted> emitted_;
    std::vector<int> exit_requests_;
    std::vector<std::string> revealed_;
    std::optional<AppError> reveal_refusal_;
    std::vector<std::pair<std::string, AppError>> errors_shown_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<std::string> shortcuts_;
    std::vector<std::string> themes_;
    std::optional<std::string> shortcut_refusal_;
    int trays_built_ = 0;
    int windows_shown_ = 0;
    bool emit_throws_ = false;
};

}  // namespace vexa::test_support

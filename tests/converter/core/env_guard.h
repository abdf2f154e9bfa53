#pragma once

// Sets an environment variable (or removes it, for a null value) while it
// lives; the time zone is re-read on both changes.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~EnvGuard() { Set(old_ ? old_->c_str() : nullptr); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    void Set(const char* value)
    {
        if (value != nullptr) ::setenv(name_.c_str(), value, 1);
        else ::unsetenv(name_.c_str());
        ::tzset();
    }

    std::string name_;
    std::optional<std::string> old_;
};

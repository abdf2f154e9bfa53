#pragma once

// A conversion job whose run follows a script, for tests of hosts that poll
// it.  Like the engine's job it clears the abort request when its run starts,
// publishes stage and percentage while it runs, looks at the abort request
// only at the end and stores its status last.  Each scripted step is held
// until the host has read it and then polled once more, so every value is
// seen and every host reaction to it has happened before the run goes on.

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "converter/core/conversion_job.h"

namespace fakejob {

class Job;

struct Step {
    int stage;
    float percent;
    std::function<void()> action; // run on the run thread once the step is published
};

struct Script {
    std::vector<Step> steps;
    int status = 0;                 // the end status of a run that is not aborted
    bool honoursAbort = true;       // false: the abort came too late, the run ends with status
    std::array<bool, 6> written{true, true, true, true, true, true}; // of the outputs switched on
    std::function<void(Job&)> beforeRun; // on the run thread, before the abort request is cleared
};

// What a host handed to the job.
struct Received {
    bool rinexToRaw = false;
    std::array<std::string, 6> in, out;
    std::array<bool, 6> raw{}, rinex{};
    bool rawSet = false, rinexSet = false;
    bool directionSet = false;
    int inputFormat = -1, outputFormat = -1;
    bool useGps = true, useGlonass = true, useSbas = true;
    std::string navComment, navAgency, metName, metComment, metAgency, antennaNumber, antennaType;
    float pressure = 0, temperature = 0, humidity = 0, vertical = 0, east = 0, north = 0, radius = 0, slant = 0;
    int zwetBits = 0, metTime = 0;
    std::array<std::string, 7> headerText;
    bool allHeaders = false;
    int fileSets = 0;
    // The operations that configure the job, in the order they came.
    std::vector<std::string> calls;
    bool ran = false;
};

class Job : public FormatConverter {
public:
    explicit Job(Script script) : script_(std::move(script)) {}

    Received received;
    std::atomic<int> abortRequests{0};

    // ---- What the host calls.
    void SetDirection(bool rinexToRaw) override
    {
        received.rinexToRaw = rinexToRaw;
        received.directionSet = true;
        received.calls.push_back("SetDirection");
    }
    void SetInputFormat(int format) override
    {
        received.inputFormat = format;
        received.calls.push_back("SetInputFormat");
    }
    void SetOutputFormat(int format) override
    {
        received.outputFormat = format;
        received.calls.push_back("SetOutputFormat");
    }
    bool AddFileSet6(const char* const in[6], const char* const out[6]) override
    {
        received.calls.push_back("AddFileSet6");
        for (int k = 0; k < 6; ++k) {
            received.in[k] = in[k];
            received.out[k] = out[k];
        }
        ++received.fileSets;
        return true;
    }
    void SetRawOutputs(bool b, bool e, bool s, bool w, bool ion, bool d) override
    {
        received.raw = {b, e, s, w, ion, d};
        received.rawSet = true;
        received.calls.push_back("SetRawOutputs");
    }
    void SetRinexOutputs(bool obs, bool nav, bool glo, bool geo, bool sbas, bool met) override
    {
        received.rinex = {obs, nav, glo, geo, sbas, met};
        received.rinexSet = true;
        received.calls.push_back("SetRinexOutputs");
    }
    void SetUseGps(bool u) override
    {
        received.useGps = u;
        received.calls.push_back("SetUseGps");
    }
    void SetUseGlonass(bool u) override
    {
        received.useGlonass = u;
        received.calls.push_back("SetUseGlonass");
    }
    void SetUseSbas(bool u) override
    {
        received.useSbas = u;
        received.calls.push_back("SetUseSbas");
    }
    void SetCommentAgency(const char* comment, const char* agency) override
    {
        received.navComment = comment;
        received.navAgency = agency;
        received.calls.push_back("SetCommentAgency");
    }
    void SetMarkerData(float p, float t, float h, int zwet, int time, const char* name, const char* comment,
                       const char* runBy) override
    {
        received.pressure = p;
        received.temperature = t;
        received.humidity = h;
        received.zwetBits = zwet;
        received.metTime = time;
        received.metName = name;
        received.metComment = comment;
        received.metAgency = runBy;
        received.calls.push_back("SetMarkerData");
    }
    void SetAntennaData(const char* number, const char* type, float v, float e, float n, float r, float s) override
    {
        received.antennaNumber = number;
        received.antennaType = type;
        received.vertical = v;
        received.east = e;
        received.north = n;
        received.radius = r;
        received.slant = s;
        received.calls.push_back("SetAntennaData");
    }
    void SetHeaderText(const char* runBy, const char* agency, const char* comment, const char* markerName,
                       const char* markerNumber, const char* observer, const char* receiverNumber,
                       bool all) override
    {
        received.headerText = {runBy, agency, comment, markerName, markerNumber, observer, receiverNumber};
        received.allHeaders = all;
        received.calls.push_back("SetHeaderText");
    }

    int GetStatus() override { return status_.load(std::memory_order_acquire); }
    void SetAbort(bool abort) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abort_ = abort;
            if (abort) ++abortRequests;
        }
        changed_.notify_all();
    }
    void GetProgress(int* stage, float* percent) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            *stage = stage_;
            *percent = percent_;
            ++reads_;
        }
        changed_.notify_all();
    }

    int Run() override
    {
        received.ran = true;
        if (script_.beforeRun) script_.beforeRun(*this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abort_ = false;
        }
        for (const Step& step : script_.steps) {
            long base;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stage_ = step.stage;
                percent_ = step.percent;
                base = reads_;
            }
            if (step.action) step.action();
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, kPatience, [&] { return reads_ >= base + 2; })) timedOut = true;
        }
        bool aborted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            aborted = abort_ && script_.honoursAbort;
            const std::array<bool, 6>& on = received.rawSet ? received.raw : received.rinex;
            for (int k = 0; k < 6; ++k) written_[k] = script_.written[k] && on[k];
            // A Kelo output is the one file at position 0, written when it has a name.
            if (received.outputFormat == kFormatKelo)
                written_ = {script_.written[0] && !received.out[0].empty(), false, false, false, false, false};
        }
        status_.store(aborted ? 32 : script_.status, std::memory_order_release);
        return status_ == 0 ? 1 : 0;
    }

    // Blocks the calling (run) thread until the host has asked to abort.
    void WaitForAbortRequest()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return abortRequests > 0; })) timedOut = true;
    }

    bool GetRawOutputsWritten(bool* b, bool* e, bool* s, bool* w, bool* ion, bool* d, int set) override
    {
        if (set != -1 || !received.rawSet) return false;
        bool* f[6] = {b, e, s, w, ion, d};
        for (int k = 0; k < 6; ++k) *f[k] = written_[k];
        return true;
    }
    bool GetRinexOutputsWritten(bool* obs, bool* nav, bool* glo, bool* geo, bool* sbas, bool* met, int set) override
    {
        if (set != -1 || !received.rinexSet) return false;
        bool* f[6] = {obs, nav, glo, geo, sbas, met};
        for (int k = 0; k < 6; ++k) *f[k] = written_[k];
        return true;
    }

    bool GetKeloOutputWritten(bool* written, int set) override
    {
        if (set != -1 || !received.ran || received.outputFormat != kFormatKelo) return false;
        *written = written_[0];
        return true;
    }

    std::atomic<bool> timedOut{false};

    // ---- Not used by the hosts under test.
    void SetAltMode(bool) override {}
    float GetTotalPercent() override { return 0; }
    void SetNotifyWindow(NepProgressCallback, void*) override {}
    int GetFileSetCount() override { return received.fileSets; }
    bool GetFileSetNames(int, char*, char*, int) override { return false; }
    bool SetFileSetNames(int, const char*, const char*) override { return false; }
    bool AddFileSet(const char*, const char*) override { return false; }
    bool GetFileSetNames6(int, char*[6], char*[6], int) override { return false; }
    bool SetFileSetNames6(int, const char* const[6], const char* const[6]) override { return false; }
    void ClearFileSets() override {}
    bool RemoveFileSet(int) override { return false; }
    void GetRawOutputs(bool*, bool*, bool*, bool*, bool*, bool*) override {}
    void GetRinexOutputs(bool*, bool*, bool*, bool*, bool*, bool*) override {}
    void SetSplitting(unsigned, int) override {}
    bool IsRinexToRaw() override { return received.rinexToRaw; }
    void GetStageValue(float*) override {}
    void SetTotalPercent(float) override {}
    bool GetNerixOutputWritten(bool*, int) override { return false; }
    void GetCommentAgency(char*, char*, int) override {}
    void GetMarkerData(float*, float*, float*, int, std::time_t*, char*, char*, char*, int) override {}
    void GetAntennaData(char*, char*, float*, float*, float*, float*, float*, int) override {}
    void GetHeaderText(char*, char*, char*, char*, char*, char*, char*, bool*, int) override {}

private:
    static constexpr std::chrono::seconds kPatience{10};

    Script script_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int stage_ = 2;
    float percent_ = 0;
    long reads_ = 0;
    bool abort_ = false;
    std::array<bool, 6> written_{};
    std::atomic<int> status_{-1};
};

// Makes one scripted job per call, in order; a null script entry makes no job.
// The jobs stay alive (for inspection) until the factory goes.
class Factory : public fmconv::JobFactory {
public:
    std::vector<const Script*> scripts; // one per job; null: Create fails
    std::vector<std::unique_ptr<Job>> jobs;
    int created = 0, destroyed = 0, requested = 0;

    FormatConverter* Create() override
    {
        const std::size_t n = static_cast<std::size_t>(requested++);
        const Script* s = n < scripts.size() ? scripts[n] : nullptr;
        if (s == nullptr) return nullptr;
        jobs.push_back(std::make_unique<Job>(*s));
        ++created;
        return jobs.back().get();
    }
    void Destroy(FormatConverter* job) override
    {
        // Deleted only with the factory, so a test can look at what it received;
        // a job that is destroyed while its run still works would be a fault
        // (one that was never run has nothing working).
        if (job == nullptr) return;
        const auto* fake = static_cast<const Job*>(job);
        if (job->GetStatus() != -1 || !fake->received.ran) ++destroyed;
    }
};

} // namespace fakejob

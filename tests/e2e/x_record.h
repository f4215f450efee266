// What an X server receives from its clients, seen from outside them: the requests a test names,
// recorded through the RECORD extension on two connections of the recorder's own (one to control
// the recording, one that the recording holds), and handed to the caller one by one, as the
// server took them, on the recorder's thread. Nothing asks the program that sent them.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx::test {

// The requests to record: core requests by their opcode, and every request of the extensions
// named that the server has.
struct XRequests {
    std::vector<uint8_t> core;
    std::vector<std::string> extensions;
};

// One request as the server received it.
struct XRequest {
    const unsigned char* bytes = nullptr;  // the request, from its opcode on
    size_t size = 0;                       // its length in bytes
    uint32_t server_ms = 0;                // the server's clock (milliseconds) as it took it
    int extension = -1;  // the index in XRequests::extensions of its extension; -1 for core
};

class XRecord {
public:
    using Take = std::function<void(const XRequest& request)>;

    // Records what on the server display_name names until stop, handing each request to take
    // (called on the recorder's thread, from inside the constructor on).
    XRecord(const std::string& display_name, const XRequests& what, Take take)
        : take_(std::move(take)),
          control_(XOpenDisplay(display_name.c_str())),
          data_(XOpenDisplay(display_name.c_str())) {
        int major = 0, minor = 0;
        if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
        std::vector<XRecordRange*> ranges;
        for (uint8_t opcode : what.core) {
            XRecordRange* range = XRecordAllocRange();
            range->core_requests.first = range->core_requests.last = opcode;
            ranges.push_back(range);
        }
        for (const std::string& name : what.extensions) {
            int opcode = 0, event = 0, error = 0;
            const bool there = XQueryExtension(control_, name.c_str(), &opcode, &event, &error);
            extension_majors_.push_back(there ? opcode : -1);
            if (!there) continue;
            XRecordRange* range = XRecordAllocRange();
            range->ext_requests.ext_major.first = range->ext_requests.ext_major.last =
                static_cast<unsigned char>(opcode);
            range->ext_requests.ext_minor.first = 0;
            range->ext_requests.ext_minor.last = 255;
            ranges.push_back(range);
        }
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, XRecordFromServerTime, &clients, 1, ranges.data(),
                                        static_cast<int>(ranges.size()));
        for (XRecordRange* range : ranges)
            XFree(range);
        XSync(control_, False);
        if (!context_) return;
        thread_ = std::thread([this] {
            XRecordEnableContext(data_, context_, on_data, reinterpret_cast<XPointer>(this));
        });
    }
    ~XRecord() {
        stop();
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
    }
    XRecord(const XRecord&) = delete;
    XRecord& operator=(const XRecord&) = delete;

    // Whether the recording runs (the server answers and has RECORD).
    bool ok() const { return context_ != 0; }
    // Whether the server has the extension XRequests::extensions[index].
    bool has_extension(size_t index) const {
        return index < extension_majors_.size() && extension_majors_[index] > 0;
    }
    // Ends the recording: every request received until now has been handed on when it returns,
    // and none is after. Safe to call again.
    void stop() {
        if (!thread_.joinable()) return;
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        thread_.join();
        XRecordFreeContext(control_, context_);
    }

private:
    static void on_data(XPointer self_ptr, XRecordInterceptData* data) {
        auto* self = reinterpret_cast<XRecord*>(self_ptr);
        if (data->category == XRecordFromClient && data->data_len > 0) self->hand_on(*data);
        XRecordFreeData(data);
    }

    void hand_on(const XRecordInterceptData& data) {
        XRequest request;
        request.bytes = data.data;
        request.size = static_cast<size_t>(data.data_len) * 4;
        request.server_ms = static_cast<uint32_t>(data.server_time);
        for (size_t i = 0; i < extension_majors_.size(); ++i)
            if (extension_majors_[i] > 0 && data.data[0] == extension_majors_[i])
                request.extension = static_cast<int>(i);
        take_(request);
    }

    Take take_;
    ::Display* control_;
    ::Display* data_;
    std::vector<int> extension_majors_;  // each named extension's major opcode, or -1
    XRecordContext context_ = 0;
    std::thread thread_;
};

}  // namespace qx::test

// Stream conversions of the vandrel tool.
//
// Compression cuts the input into members. A member is exactly the compressed-file form of
// the next member_limit input bytes (fewer at the end); where that does not fit (data that
// does not compress), the member covers half as many bytes, halved again until it fits, and
// the next member starts behind it. The cuts thus depend on the input and the codec alone.
// With several threads the input is read a window of threads * member_limit bytes at a
// time and the members that would start at each member_limit step are compressed at once;
// they are written in order up to the first one that had to be halved, whose successors
// started in the wrong place and are compressed again from the right one.
#include "streams.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "entry/convert.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

namespace vandrel_cli {

namespace {

struct member_buffers {
    std::unique_ptr<uint8_t[]> in{new uint8_t[vandrel::buffer_size]};
    std::unique_ptr<uint8_t[]> work{new uint8_t[vandrel::work_buffer_size]};
};

struct member_job {
    const uint8_t* data = nullptr;
    size_t len = 0;
    size_t covered = 0;
    int32_t out_len = 0; // the member is in buffers.in[0, out_len)
    int status = 0;
};

// Compresses data[0, len) into one member, halving the slice until it fits.
void compress_member(member_job* job, member_buffers* b, int32_t selector) {
    size_t take = job->len;
    for (;;) {
        std::memcpy(b->in.get(), job->data, take);
        int32_t out = 0;
        int status = vandrel::convert(b->in.get(), take, b->work.get(), selector,
                                      vandrel::op_compress, &out);
        if (status == vandrel::status_ok) {
            job->covered = take;
            job->out_len = out;
            job->status = status;
            return;
        }
        if (status != vandrel::status_too_large || take <= 1) {
            job->status = status;
            return;
        }
        take /= 2;
    }
}

#if defined(_WIN32)
struct parallel_call {
    const std::function<void(size_t)>* task;
    size_t index;
};

DWORD WINAPI parallel_thread(LPVOID p) {
    parallel_call* c = static_cast<parallel_call*>(p);
    (*c->task)(c->index);
    return 0;
}
#endif

// Runs task(0) ... task(n - 1) at once, task(0) on the calling thread, and waits for all.
// (The Windows build's runtime has no std::thread: the system's threads serve.)
void run_parallel(size_t n, const std::function<void(size_t)>& task) {
#if defined(_WIN32)
    std::vector<parallel_call> calls(n);
    std::vector<HANDLE> handles;
    for (size_t i = 1; i < n; ++i) {
        calls[i] = {&task, i};
        HANDLE h = CreateThread(nullptr, 0, parallel_thread, &calls[i], 0, nullptr);
        if (h == nullptr)
            task(i); // no thread to be had: on this one
        else
            handles.push_back(h);
    }
    task(0);
    for (HANDLE h : handles) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
#else
    std::vector<std::thread> workers;
    for (size_t i = 1; i < n; ++i) workers.emplace_back(task, i);
    task(0);
    for (std::thread& t : workers) t.join();
#endif
}

uint32_t read_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool has_signature(const uint8_t* p, size_t len) {
    return len >= 16 && std::memcmp(p + 1, vandrel::container_signature, 15) == 0;
}

// A start that matches the signature as far as it goes but is shorter than a header.
bool cut_header(const uint8_t* p, size_t len) {
    return len >= 2 && len < static_cast<size_t>(vandrel::header_size) &&
           std::memcmp(p + 1, vandrel::container_signature, len - 1 < 15 ? len - 1 : 15) == 0;
}

} // namespace

bool read_mo7k_params(const uint8_t* stream, size_t len, stream_result* r) {
    size_t bit = 0;
    auto get = [&](int n, uint32_t* v) {
        *v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= len) return false;
            *v = (*v << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return true;
    };
    uint32_t mask = 0, byte = 0, stop = 0;
    for (int i = 0; i < 5; ++i) {
        if (!get(8, &byte) || !get(1, &stop)) return false;
        mask = (mask << 8) | byte;
        if (stop == 1) break;
        if (i == 4) return false;
    }
    uint32_t bias = 0, variant = 0, lit = 0, match = 0;
    if (!get(2, &bias) || !get(1, &variant) || !get(2, &lit) || !get(2, &match)) return false;
    r->mo7k_params_known = true;
    r->dist_mask = mask;
    r->len_bias = static_cast<int>(bias);
    r->len_variant = static_cast<int>(variant);
    r->lit_run_param = static_cast<int>(lit);
    r->match_run_param = static_cast<int>(match);
    return true;
}

int compress_stream(const byte_source& source, const byte_sink& sink,
                    const compress_settings& settings, const progress_report& progress,
                    stream_result* r) {
    *r = stream_result();
    size_t threads = settings.threads < 1 ? 1 : static_cast<size_t>(settings.threads);
    size_t window_cap = threads * member_limit;
    std::vector<uint8_t> window;
    std::vector<member_buffers> bufs;
    try {
        window.resize(window_cap);
        bufs.resize(threads);
    } catch (const std::bad_alloc&) {
        return r->status = vandrel::status_no_memory;
    }
    size_t have = 0;
    bool at_end = false;
    for (;;) {
        if (!at_end && have < window_cap) {
            size_t got = 0;
            int err = source(window.data() + have, window_cap - have, &got);
            if (err != 0) {
                r->read_error = err;
                return r->status = vandrel::status_input_failed;
            }
            have += got;
            at_end = have < window_cap;
        }
        if (have == 0 && r->members > 0) break;
        std::vector<member_job> jobs;
        for (size_t at = 0; at < have || jobs.empty(); at += member_limit) {
            member_job j;
            j.data = window.data() + at;
            j.len = have - at < member_limit ? have - at : member_limit;
            jobs.push_back(j);
        }
        run_parallel(jobs.size(), [&](size_t i) {
            compress_member(&jobs[i], &bufs[i], settings.selector);
        });
        size_t consumed = 0;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const member_job& j = jobs[i];
            if (j.status != vandrel::status_ok) return r->status = j.status;
            int err = sink(bufs[i].in.get(), static_cast<size_t>(j.out_len));
            if (err != 0) {
                r->write_error = err;
                return r->status = vandrel::status_output_failed;
            }
            if (r->members == 0) {
                r->type_byte = bufs[i].in[0];
                r->first_size = static_cast<uint32_t>(j.covered);
            }
            ++r->members;
            r->out_bytes += static_cast<uint64_t>(j.out_len);
            consumed += j.covered;
            if (j.covered < j.len) break; // halved: the members after it start elsewhere
        }
        r->in_bytes += consumed;
        std::memmove(window.data(), window.data() + consumed, have - consumed);
        have -= consumed;
        if (progress) progress(r->in_bytes);
        if (have == 0 && at_end) break;
    }
    return r->status = vandrel::status_ok;
}

int decompress_stream(const byte_source& source, const byte_sink& sink,
                      const decompress_settings& settings, const progress_report& progress,
                      stream_result* r) {
    *r = stream_result();
    std::vector<uint8_t> in, work;
    try {
        in.resize(vandrel::buffer_size);
        work.resize(vandrel::work_buffer_size);
    } catch (const std::bad_alloc&) {
        return r->status = vandrel::status_no_memory;
    }
    size_t len = 0;
    int err = source(in.data(), in.size(), &len);
    if (err != 0) {
        r->read_error = err;
        return r->status = vandrel::status_input_failed;
    }
    r->in_bytes = len;
    bool header = has_signature(in.data(), len);
    if (!settings.pass_through && cut_header(in.data(), len)) {
        r->damage = "damaged data (cut header)";
        return r->status = vandrel::status_malformed;
    }
    if (!header && settings.pass_through) {
        r->passed_through = true;
        for (;;) {
            if ((err = sink(in.data(), len)) != 0) {
                r->write_error = err;
                return r->status = vandrel::status_output_failed;
            }
            r->out_bytes += len;
            if (progress) progress(r->in_bytes);
            if (len < in.size()) return r->status = vandrel::status_ok;
            if ((err = source(in.data(), in.size(), &len)) != 0) {
                r->read_error = err;
                return r->status = vandrel::status_input_failed;
            }
            r->in_bytes += len;
        }
    }
    if (!header && settings.bare_selector < 0) {
        r->damage = "not a compressed file";
        return r->status = vandrel::status_malformed;
    }
    if (header && len < static_cast<size_t>(vandrel::header_size)) {
        r->damage = "damaged data (cut header)";
        return r->status = vandrel::status_malformed;
    }
    if (len == in.size()) {
        uint8_t extra = 0;
        size_t more = 0;
        if (source(&extra, 1, &more) == 0 && more != 0) {
            r->damage = "more than one member (not supported yet)";
            return r->status = vandrel::status_too_large;
        }
    }
    uint32_t expect = 0;
    if (header) {
        r->type_byte = in[0];
        expect = read_le32(&in[16]);
        r->first_size = expect;
        if (in[0] == vandrel::type_mo7k) read_mo7k_params(&in[20], len - 20, r);
        if (in[0] != vandrel::type_j4r9 && in[0] != vandrel::type_mo7k && settings.bare_selector < 0) {
            r->damage = "damaged data (unknown codec type in the header)";
            return r->status = vandrel::status_malformed;
        }
    }
    int32_t out_len = 0;
    int status = vandrel::convert(in.data(), len, work.data(),
                                  header ? vandrel::sel_store : settings.bare_selector,
                                  vandrel::op_decompress, &out_len);
    if (status != vandrel::status_ok) {
        if (status == vandrel::status_too_large)
            r->damage = "damaged data (decodes to more than 4 MiB)";
        else if (status == vandrel::status_malformed)
            r->damage = "damaged data";
        return r->status = status;
    }
    if (header && settings.strict && static_cast<uint32_t>(out_len) != expect) {
        r->damage = "damaged data (decodes to " + std::to_string(out_len) +
                    " bytes, the header says " + std::to_string(expect) + ")";
        return r->status = vandrel::status_malformed;
    }
    r->members = 1;
    if ((err = sink(in.data(), static_cast<size_t>(out_len))) != 0) {
        r->write_error = err;
        return r->status = vandrel::status_output_failed;
    }
    r->out_bytes = static_cast<uint64_t>(out_len);
    if (progress) progress(r->in_bytes);
    return r->status = vandrel::status_ok;
}

} // namespace vandrel_cli

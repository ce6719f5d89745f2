#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "infrastructure/process/run_and_capture.h"

namespace vexa::test_support {

// A certificate for 127.0.0.1 made at test time, trusted by the HTTP client
// through VEXA_TEST_CA_FILE only.
inline void make_local_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    auto made = run_and_capture(
        ProcessLaunch{"/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", key.string(), "-out", cert.string()}},
        std::chrono::seconds(30));
    ASSERT_TRUE(made && made->status.success()) << "openssl could not make a certificate";
}

}  // namespace vexa::test_support

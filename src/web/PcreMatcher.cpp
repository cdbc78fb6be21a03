#include "web/PcreMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QLoggingCategory>

#include <stdexcept>
#include <string>

Q_LOGGING_CATEGORY(lcPcre, "bv.items.pcre")

namespace items {

namespace {
// A lazy ".*?" over a long page needs little stack under JIT, but a bounded
// stack of our own keeps a hostile page from exhausting the thread's.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

// The readers' patterns are literals around a lazy ".*?": a search costs
// about one step per byte it passes, so a match limit that grows with the
// subject lets every such search through, however long a row is, while a
// pattern that backtracks stops after a bounded amount of work.
constexpr uint32_t kMatchLimitBase = 1'000'000;
constexpr uint32_t kMatchStepsPerByte = 2;
// The patterns hold no nested groups; the interpreter (without JIT) needs
// a depth of a few frames for them.
constexpr uint32_t kDepthLimit = 10'000;

uint32_t matchLimitFor(size_t subjectBytes)
{
    const uint64_t limit = kMatchLimitBase + uint64_t(kMatchStepsPerByte) * subjectBytes;
    return limit > UINT32_MAX ? UINT32_MAX : uint32_t(limit);
}
} // namespace

struct PcreMatcher::Impl
{
    pcre2_code *code = nullptr;
    pcre2_match_data *matchData = nullptr;
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jitStack = nullptr;
    bool jit = false;
    QString error;

    ~Impl()
    {
        pcre2_match_data_free(matchData);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
        pcre2_code_free(code);
    }
};

PcreMatcher::PcreMatcher(const char *pattern, uint32_t options) : d(std::make_unique<Impl>())
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    d->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &errorCode,
                            &errorOffset, nullptr);
    if (!d->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        throw std::runtime_error(std::string("pattern does not compile at ") + std::to_string(errorOffset) + ": "
                                 + reinterpret_cast<const char *>(message));
    }
    d->matchData = pcre2_match_data_create_from_pattern(d->code, nullptr);
    d->context = pcre2_match_context_create(nullptr);
    if (!d->matchData || !d->context)
        throw std::bad_alloc();
    pcre2_set_depth_limit(d->context, kDepthLimit);

    // Without JIT (unsupported platform) the interpreter gives the same
    // matches, only slower.
    d->jit = pcre2_jit_compile(d->code, PCRE2_JIT_COMPLETE) == 0;
    if (d->jit) {
        d->jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (d->jitStack)
            pcre2_jit_stack_assign(d->context, nullptr, d->jitStack);
    } else {
        qCInfo(lcPcre) << "JIT not available, matching interpreted:" << pattern;
    }
}

PcreMatcher::~PcreMatcher() = default;

bool PcreMatcher::usesJit() const
{
    return d->jit;
}

const QString &PcreMatcher::errorText() const
{
    return d->error;
}

bool PcreMatcher::forEachMatch(QByteArrayView subject, const std::function<void(QByteArrayView)> &onMatch)
{
    const auto *data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto length = PCRE2_SIZE(subject.size());
    PCRE2_SIZE offset = 0;
    d->error.clear();
    pcre2_set_match_limit(d->context, matchLimitFor(length));
    while (offset <= length) {
        const int rc = pcre2_match(d->code, data, length, offset, 0, d->matchData, d->context);
        if (rc == PCRE2_ERROR_NOMATCH)
            return true;
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            d->error = QStringLiteral("matching stopped at byte ") + QString::number(offset) + QStringLiteral(": ")
                + QString::fromUtf8(reinterpret_cast<const char *>(message));
            qCWarning(lcPcre).noquote() << d->error;
            return false;
        }
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(d->matchData);
        const PCRE2_SIZE start = ovector[0];
        const PCRE2_SIZE end = ovector[1];
        onMatch(subject.sliced(qsizetype(start), qsizetype(end - start)));
        // An empty match would be found again at the same place.
        offset = end > start ? end : end + 1;
    }
    return true;
}

bool PcreMatcher::forEachMatch(QByteArrayView subject, QByteArrayView endMarker,
                               const std::function<void(QByteArrayView)> &onMatch)
{
    const qsizetype limit = endOfLastMarker(subject, endMarker);
    if (limit < 0) {
        d->error.clear();
        return true;
    }
    return forEachMatch(subject.first(limit), onMatch);
}

qsizetype PcreMatcher::endOfLastMarker(QByteArrayView subject, QByteArrayView marker)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    const qsizetype m = marker.size();
    if (m == 0)
        return subject.size();
    for (qsizetype i = subject.size() - m; i >= 0; --i) {
        qsizetype j = 0;
        while (j < m && lower(subject[i + j]) == lower(marker[j]))
            ++j;
        if (j == m)
            return i + m;
    }
    return -1;
}

} // namespace items

// Firmware installation: single files to the board's file store, file-system
// images through the physical window, gzip bundles entry by entry.  Nothing is
// installed from a body whose signature block does not verify, that was signed
// for another board model, or whose version is older than the installed one.
#include <fcntl.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "hal/storage/firmware_update.h"
#include "hal/storage/update_shared.h"
#include "platform/board.h"
#include "platform/settings.h"
#include "platform/update_support.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

namespace {

constexpr const char* kSrc = "hal/ProcUpdate";
// ProcUpdate_FirmwareBackup keeps one file per kind: type 29 images go here, type 30 bundles to
// the next path, and a new backup overwrites the one before.
constexpr const char* kFsBackup = "/sd0a/firmware/fs.dat";
constexpr const char* kBundleBackup = "/sd0a/firmware/firmware.dat";

// matchname: the file name of each update file type, by type - 16.
constexpr const char* matchname[32] = {"bootrom", "image",    "imx6ull",  "fpga",      "pb",  "cnf",  "eph",
                                       "alm",     "main_app", "main_hal", "webserver", "web", "geoid"};

// The model text a firmware carries after "HWVer=" for each board type.
struct BoardModelRow {
    int first, last;
    const char* model;
};
// The ranges do not overlap, so the order of the rows does not matter. Types 18 to 22 are in no
// row: BoardModelText gives null for them, and ModelFits then refuses every signed model.
constexpr BoardModelRow kModels[] = {
    {.first = 1, .last = 1, .model = "KX440"}, {.first = 2, .last = 4, .model = "Q7"},
    {.first = 11, .last = 15, .model = "Q7"},  {.first = 23, .last = 26, .model = "Q7"},
    {.first = 5, .last = 5, .model = "Q8"},    {.first = 6, .last = 6, .model = "N6"},
    {.first = 16, .last = 17, .model = "N6"},  {.first = 7, .last = 10, .model = "W9"},
};

// The model text of this board's hardware type; null when the type has none.
const char* BoardModelText(int board) {
    for (const BoardModelRow& row : kModels)
        if (board >= row.first && board <= row.last) return row.model;
    return nullptr;
}

// Reads a big-endian word. Each byte is widened to unsigned before the shift, as a first byte of
// 0x80 or more would otherwise be shifted into the sign bit of an int.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// What the signature block vouches for.
constexpr int kModelField = 8;
// VerifyBlock fills this just before it returns true; after a false return it still holds the
// defaults and must not be used.
struct SignedBlock {
    uint32_t content = 0;  // bytes of content before the block
    std::string model;     // board model, without its padding
    uint32_t version = 0;
};

// Checks the signature block at the end of the body: content, model (8 bytes),
// version (4), signature, its length (2), "SIG2"; the signature covers the type
// byte and everything before it.  False (traced) for no key, no block, an older
// block without model and version, or a signature that does not verify.
bool VerifyBlock(int type, const uint8_t* body, uint32_t bodyLen, SignedBlock* out) {
    if (bodyLen >= 4 && std::memcmp(body + bodyLen - 4, "SIG1", 4) == 0) {
        OruLogTrace(1, kSrc, __LINE__, "signature block without model and version\n");
        return false;
    }
    if (bodyLen < 6 || std::memcmp(body + bodyLen - 4, "SIG2", 4) != 0) {
        OruLogTrace(1, kSrc, __LINE__, "no signature block\n");
        return false;
    }
    const uint32_t sigLen = static_cast<uint32_t>(body[bodyLen - 6]) << 8 | body[bodyLen - 5];
    // The size test comes first so that the subtraction cannot wrap. Example: a body of 1000 bytes
    // with a 70-byte signature has 924 signed bytes, of which content is 0 to 911, the model 912
    // to 919 and the version 920 to 923; the signature follows at 924, its length at 994, the mark
    // at 996.
    if (bodyLen < 6 + kModelField + 4 || sigLen == 0 || sigLen > bodyLen - 6 - kModelField - 4) {
        OruLogTrace(1, kSrc, __LINE__, "bad signature block\n");
        return false;
    }
    const uint32_t signedLen = bodyLen - 6 - sigLen;  // content, model and version
    const std::string keyFile = platformSetting("update.verify_key");
    if (keyFile.empty()) {
        OruLogTrace(1, kSrc, __LINE__, "no verification key\n");
        return false;
    }
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    uint8_t hash[32];
    const uint8_t typeByte = static_cast<uint8_t>(type);
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    // The type is hashed ahead of the body, so a body signed as one update type does not verify
    // when it is sent as another.
    bool ok = mbedtls_sha256_starts_ret(&sha, 0) == 0 && mbedtls_sha256_update_ret(&sha, &typeByte, 1) == 0 &&
              mbedtls_sha256_update_ret(&sha, body, signedLen) == 0 &&
              mbedtls_sha256_finish_ret(&sha, hash) == 0;
    mbedtls_sha256_free(&sha);
    // Each step runs only if the ones before it succeeded, yet control still reaches
    // mbedtls_pk_free below. A key file holding another kind of key than ECDSA is refused here.
    ok = ok && mbedtls_pk_parse_public_keyfile(&pk, keyFile.c_str()) == 0 &&
         mbedtls_pk_can_do(&pk, MBEDTLS_PK_ECDSA);
    ok = ok && mbedtls_pk_verify(&pk, MBEDTLS_MD_SHA256, hash, sizeof hash, body + signedLen, sigLen) == 0;
    mbedtls_pk_free(&pk);
    if (!ok) {
        OruLogTrace(1, kSrc, __LINE__, "signature check failed\n");
        return false;
    }
    out->content = signedLen - kModelField - 4;
    const char* model = reinterpret_cast<const char*>(body + out->content);
    // The field has no terminating zero when the model fills all 8 bytes, hence the bounded
    // length. Without the padding zeros the text can be compared directly with the table's, as in
    // ModelFits.
    out->model.assign(model, strnlen(model, kModelField));
    out->version = Be32(body + out->content + kModelField);
    return true;
}

// The signed model suits this board (board type 0 takes any); else the burn
// status tells "another board".
bool ModelFits(const SignedBlock& block) {
    GetBoardInfo();
    const int board = GetBoardHWType();
    if (board == 0) return true;
    const char* mine = BoardModelText(board);
    if (mine && block.model == mine) return true;
    OruLogTrace(1, kSrc, __LINE__, "image for board model %s, this board is %s\n", block.model.c_str(),
                mine ? mine : "-");
    // The decoder replaces the burn status by 0 on a failed installation only while it is still 1,
    // so this 2 survives into the final sentence.
    UpdateShared_SetBurnStat(2);
    return false;
}

// The versions installed last, by update file type ("<type> <version>" lines).
std::array<uint32_t, 31> LoadVersions() {
    // Indexed by the type itself, so entries 0 to 15 stay unused. Zero stands for "nothing
    // recorded", also when the file cannot be opened, and VersionFits then accepts any version.
    std::array<uint32_t, 31> v{};
    if (FILE* f = std::fopen(platformMapPath(UPDATE_VERSIONS_PATH).c_str(), "r")) {
        int type = 0;
        unsigned long version = 0;
        // Reading stops at the first line that is not two numbers. The range test keeps a type
        // from the file from indexing outside the array.
        while (std::fscanf(f, "%d %lu", &type, &version) == 2)
            if (type >= 16 && type <= 30 && version <= 0xFFFFFFFFul) v[type] = static_cast<uint32_t>(version);
        std::fclose(f);
    }
    return v;
}

// Reads the whole list, changes one entry and writes it back, so the other types keep theirs. It
// takes no lock itself; on the way through ProcUpdate_Update the decoder's lock is held. The type
// must be 16 to 30, as it is used as an index unchecked.
void RecordVersion(int type, uint32_t version) {
    std::array<uint32_t, 31> v = LoadVersions();
    if (v[type] == version) return;
    v[type] = version;
    const std::string host = platformMapPath(UPDATE_VERSIONS_PATH);
    // The new list is built beside the old one and renamed over it, so a write that fails half way
    // leaves the old list in place.
    const std::string tmp = host + ".tmp";
    FILE* f = host.empty() ? nullptr : std::fopen(tmp.c_str(), "w");
    bool ok = f != nullptr;
    for (int t = 16; ok && t <= 30; ++t)
        if (v[t] != 0) ok = std::fprintf(f, "%d %u\n", t, v[t]) > 0;
    // Buffered text may reach the file only at the close, so its result counts too. The close
    // stands before "&& ok" so that it also happens after a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), host.c_str()) != 0) {
        std::remove(tmp.c_str());
        OruLogTrace(1, kSrc, __LINE__, "version of type %d not recorded\n", type);
    }
}

// Not older than what is installed for the type, or a downgrade asked for.
bool VersionFits(int type, uint32_t version, const std::array<uint32_t, 31>& installed) {
    // An equal version passes, so the installed firmware can be installed again.
    if (version >= installed[type]) return true;
    if (platformSettingInt("update.allow_downgrade", 0) == 1) {
        OruLogTrace(1, kSrc, __LINE__, "downgrade of type %d from version %u to %u\n", type, installed[type],
                    version);
        return true;
    }
    OruLogTrace(1, kSrc, __LINE__, "type %d version %u older than installed %u\n", type, version,
                installed[type]);
    return false;
}

// True says that the file could be opened, not that it has the expected size. Reading goes on
// until the result exceeds the limit, so a caller that passes the size it wants sees a longer file
// as a size mismatch without loading all of it.
bool ReadFile(const std::string& host, std::vector<uint8_t>* out, size_t limit) {
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= limit)
        out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// A file-system image into the window: type byte, L, ~L, the content and its
// CRC-24Q (made anew: the frame's own covered the signature block too).
bool ImageToWindow(uint8_t type, uint32_t contentLen, const uint8_t* content) {
    // L counts the type byte (1), L and ~L (8) and the CRC (3) besides the content. For 100 bytes
    // of content L is 112; the vector holds 111, with content at 8 to 107 and the CRC at 108 to
    // 110, because ProcUpdate_CopyFS2Ram puts the type byte in front.
    const uint32_t L = contentLen + 12;
    if (L > PHYS_WINDOW_SIZE) return false;
    std::vector<uint8_t> image(L - 1);
    PutBe32(&image[0], L);
    PutBe32(&image[4], ~L);
    std::memcpy(&image[8], content, contentLen);
    const uint32_t crc = RunCRC24_Auto(content, static_cast<int>(contentLen));
    for (int i = 0; i < 3; ++i) image[8 + contentLen + i] = static_cast<uint8_t>(crc >> (16 - 8 * i));
    return ProcUpdate_CopyFS2Ram(type, static_cast<int>(image.size()), image.data()) == 1 &&
           UpdateFsFromRam() == 0;
}

// Installs a type 30 bundle whose block NandBurn has already verified. The content is a 4-byte
// header word and then the gzip stream, so 5 bytes is the least that leaves something to unpack.
// The frame and L serve the backup alone.
int Bundle(uint8_t* frame, uint32_t L, uint32_t content, uint32_t version, int backup) {
    const uint8_t* body = frame + 8;
    if (content < 5) return 0;
    const uint32_t headerWord = Be32(body);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[UPDATE_BUNDLE_MAX]);
    if (!out) return 0;
    // In and out: the compressed length goes in, and after gunzip it is the number of unpacked
    // bytes that bounds both passes.
    size_t size = content - 4;
    if (gunzip(out.get(), UPDATE_BUNDLE_MAX, body + 4, &size) != 0) {
        OruLogTrace(1, kSrc, __LINE__, "gunzip failed\n");
        return 0;
    }
    OruLog(1, "Uncompressed size: %ld = 0x%lX\n", static_cast<long>(size), static_cast<unsigned long>(size));
    UpdateShared_Report(11, static_cast<double>(size), 1, 0);
    const uint8_t* data = out.get();
    if (ProcUpdate_isFirmwareMatch(data, static_cast<int>(size)) != 1) {
        UpdateShared_SetBurnStat(2);
        return 0;
    }
    // First pass: every entry must be sound, and not older than what it
    // replaces, before anything is installed.
    const std::array<uint32_t, 31> installed = LoadVersions();
    if (!VersionFits(30, version, installed)) return 0;
    // An entry is its type byte, EL, ~EL, the content and 3 closing bytes; EL counts all of them,
    // so p moves from one type byte to the next. An entry with EL 20 has 8 bytes of content at p +
    // 9.
    for (size_t p = 0; p < size;) {
        if (size - p < 9) {
            OruLogTrace(1, kSrc, __LINE__, "entry past the data\n");
            return 0;
        }
        const int type = data[p];
        uint32_t EL = Be32(data + p + 1);
        const uint32_t complement = Be32(data + p + 5);
        if (EL != ~complement) {
            OruLog(1, "Mismatch len %08x %08x\r\n", EL, complement);
            // A zero length is refused below, after the type check has had the chance to report an
            // unknown type.
            EL = 0;
        }
        if (type < 16 || type > 30) {
            OruLog(1, "Unknown type %d\r\n", type);
            return 0;
        }
        if (EL == 0) return 0;
        // 13 is the length of an entry with one content byte; a bundle inside a bundle is refused.
        // EL is held against the bytes left, which also keeps the reads of the second pass inside
        // the data.
        if (type == 30 || EL < 13 || EL > size - p || (type == 29 && EL > PHYS_WINDOW_SIZE)) {
            OruLogTrace(1, kSrc, __LINE__, "bad entry type %d length %u\n", type, EL);
            return 0;
        }
        // Entries carry no version of their own: the bundle's signed version is compared with what
        // is installed for each entry's type.
        if (!VersionFits(type, version, installed)) return 0;
        // The data starts at the entry's length field, as the backup writes the type byte itself.
        // Its result is not looked at: a failed backup does not stop the installation.
        if (backup && type == 29) ProcUpdate_FirmwareBackup(29, static_cast<int>(EL - 1), data + p + 1);
        p += EL;
    }
    if (backup) ProcUpdate_FirmwareBackup(30, static_cast<int>(L - 1), frame);
    // Second pass: install in order; a failure stops (entries before it stay).
    size_t done = 0;
    // The headers are read again without checks, since the first pass went over the same unchanged
    // buffer.
    for (size_t p = 0; p < size;) {
        const int type = data[p];
        const uint32_t EL = Be32(data + p + 1);
        if (type == 29) {
            // A type 29 entry already has the window's layout, so it is copied as it stands and
            // needs no new header as in ImageToWindow.
            if (ProcUpdate_CopyFS2Ram(29, static_cast<int>(EL - 1), data + p + 1) != 1 ||
                UpdateFsFromRam() != 0)
                return 0;
        } else if (FlashProg(type, data + p + 9, static_cast<int>(EL - 12)) != 1) {
            OruLog(1, "Program %d failed\r\n", type);
            return 0;
        }
        // Recorded entry by entry, so that after a failure further on the list still matches the
        // entries that were installed.
        RecordVersion(type, version);
        p += EL;
        done += EL;
        UpdateShared_Report(11, static_cast<double>(done), 2, 0);
    }
    // The bundle's own version is recorded last, once all entries are in and this information is
    // stored.
    if (UpdateFileInfoType(30, content - 4, headerWord) <= 0) return 0;
    RecordVersion(30, version);
    return 1;
}

}  // namespace

// The frame starts at its length field; the type byte is passed apart, without the encryption bit.
// Checks run from signature to model to version, each relying on the block the signature check
// filled in. Returns 1 when installed, else 0.
int NandBurn(int type, uint8_t* frame, int backup) {
    if (!frame) return 0;
    const uint32_t L = Be32(frame);
    const uint32_t complement = Be32(frame + 4);
    if (L != ~complement) {
        OruLog(1, "Mismatch len %08x %08x\r\n", L, complement);
        return 0;
    }
    if (type < 16 || type > 30 || L == 0 || L < 13 || L >= static_cast<uint32_t>(MAX_APP_LEN)) return 0;
    SignedBlock block;
    if (!VerifyBlock(type, frame + 8, L - 12, &block) || !ModelFits(block)) return 0;
    const uint32_t C = block.content;
    if (type == 30) return Bundle(frame, L, C, block.version, backup);
    if (!VersionFits(type, block.version, LoadVersions())) return 0;
    bool ok;
    if (type == 29) {
        // The backup keeps the frame with its signature block, while the window gets the content
        // without it.
        if (backup) ProcUpdate_FirmwareBackup(29, static_cast<int>(L - 1), frame);
        ok = ImageToWindow(29, C, frame + 8);
    } else {
        ok = FlashProg(type, frame + 8, static_cast<int>(C)) == 1;
    }
    if (ok) RecordVersion(type, block.version);
    return ok ? 1 : 0;
}

// Writes the content to a temporary file on /ram0, reads it back and compares, and then has the
// board's store take that file over. Types 29 and 30 have no name in the table and are refused.
int FlashProg(int type, const uint8_t* content, int length) {
    if (length < 1 || type < 16 || type > 30 || !matchname[type - 16] || !content) {
        OruLog(1, "Get Fie Type 0x%x\n", type);
        return 0;
    }
    char board[64];
    // Type 19, for instance, goes through "/ram0/fpga_tmp".
    std::snprintf(board, sizeof board, "/ram0/%s_tmp", matchname[type - 16]);
    const std::string host = platformMapPath(board);
    OruLog(1, "FlashProg File Type %d Name %s\n", type, board);
    FILE* f = host.empty() ? nullptr : std::fopen(host.c_str(), "w+b");
    if (!f) {
        OruLog(1, "open file %s fail: %s\n", board, std::strerror(errno));
        return 0;
    }
    std::vector<uint8_t> local;
    uint8_t* verify = UpdateShared_VerifyBuffer();
    // The shared buffer exists only in update mode and holds MAX_APP_LEN bytes; without it, or for
    // longer content, a local one is used.
    if (!verify || length > MAX_APP_LEN) {
        local.resize(static_cast<size_t>(length));
        verify = local.data();
    }
    bool ok = std::fwrite(content, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
    if (!ok) OruLog(1, "write file %s fail: %s\n", board, std::strerror(errno));
    if (ok) {
        // C requires a flush or a seek between writing and reading the same stream.
        ok = std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
             std::fread(verify, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
        if (!ok) OruLog(1, "read file %s fail: %s\n", board, std::strerror(errno));
    }
    if (ok && std::memcmp(verify, content, static_cast<size_t>(length)) != 0) {
        OruLog(1, "write-read fail.\n");
        ok = false;
    }
    std::fclose(f);
    if (!ok) return 0;
    // A boot ROM image must also match by its embedded text, besides the signed model that
    // NandBurn checks.
    if (type == 16 && ProcUpdate_isFirmwareMatch(content, length) != 1) {
        UpdateShared_SetBurnStat(2);
        return 0;
    }
    // The file is already closed, so its bytes are all out of the stream when the store opens it
    // by name. It is removed before the result is looked at, whether the update succeeded or not.
    const int r = type <= 23 ? UpdateRomFile(board, 0) : UpdateFile(board);
    ::unlink(host.c_str());
    if (r < 0) return 0;
    OruLog(1, "Verify OK!\n");
    OruLog(1, "OK. Update %d finish -----------------------------------+\r\n", type);
    return 1;
}

// Looks for the first "HWVer=" and lets that text alone decide. Data without one, or too short for
// one, counts as a match, as does board type 0. With "HWVer=Q7", board type 3 gives 1 and board
// type 5, a Q8, gives 0.
int ProcUpdate_isFirmwareMatch(const uint8_t* data, int length) {
    GetBoardInfo();
    const int board = GetBoardHWType();
    if (board == 0) return 1;
    if (!data || length < 7) return 1;
    for (int i = 0; i <= length - 7; ++i) {
        if (std::memcmp(data + i, "HWVer=", 6) != 0) continue;
        // The text runs to the next zero byte, or to the end of the data when there is none.
        const uint8_t* end =
            static_cast<const uint8_t*>(std::memchr(data + i, 0, static_cast<size_t>(length - i)));
        const int textLen = static_cast<int>((end ? end : data + length) - (data + i));
        const std::string text(reinterpret_cast<const char*>(data + i), static_cast<size_t>(textLen));
        OruLog(1, "0x%x %.*s\n", i, textLen > 200 ? 200 : textLen, text.c_str());
        const char* model = BoardModelText(board);
        return model && text.find(model) != std::string::npos ? 1 : 0;
    }
    return 1;
}

// Puts the type byte at offset 0 and the data, which begins with its length field, right behind
// it. Callers start UpdateFsFromRam only after a 1 from here.
int ProcUpdate_CopyFS2Ram(int type, int length, const uint8_t* data) {
    if (length < 0 || !data || static_cast<size_t>(length) + 1 > PHYS_WINDOW_SIZE) return 0;
    auto* window = static_cast<uint8_t*>(vmMap(PHYS_WINDOW_BASE, PHYS_WINDOW_SIZE));
    if (!window) {
        OruLog(1, "Unable to allocate physical pages, errno is 0x%x", errno);
        return 0;
    }
    window[0] = static_cast<uint8_t>(type);
    std::memcpy(window + 1, data, static_cast<size_t>(length));
    vmPageUnmap(window, PHYS_WINDOW_SIZE);
    return 1;
}

// The file has the window's layout, the type byte and then the data. A file that already equals it
// is left alone and counts as success.
int ProcUpdate_FirmwareBackup(int type, int length, const uint8_t* data) {
    if ((type != 29 && type != 30) || length < 0 || !data) return 0;
    const char* path = type == 29 ? kFsBackup : kBundleBackup;
    ::mkdir(platformMapPath("/sd0a/firmware").c_str(), 0755);
    const std::string host = platformMapPath(path);
    const size_t want = static_cast<size_t>(length) + 1;
    std::vector<uint8_t> old;
    const bool had = ReadFile(host, &old, want);
    if (had && old.size() == want && old[0] == type && std::memcmp(old.data() + 1, data, want - 1) == 0) {
        OruLog(1, "Backup: %s skip bak\n", path);
        return 1;
    }
    OruLog(1, "Backup: %s start bak %d %d %d %d\n", path, static_cast<int>(old.size()), length,
           old.empty() ? -1 : old[0], type);
    FILE* f = std::fopen(host.c_str(), "wb+");
    if (!f) {
        OruLog(1, "Backup: %s open err %s\n", path, std::strerror(errno));
        return 0;
    }
    const uint8_t t = static_cast<uint8_t>(type);
    size_t n = std::fwrite(&t, 1, 1, f) + std::fwrite(data, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    if (n != want) {
        OruLog(1, "Backup: %s write err %d != %d\n", path, static_cast<int>(n), static_cast<int>(want));
        return 0;
    }
    // A full count from fwrite shows only that the stream took the bytes; reading the file again
    // also catches those lost when it was flushed at the close.
    std::vector<uint8_t> back;
    if (!ReadFile(host, &back, want) || back.size() != want) {
        OruLog(1, "Backup: %s read err %d != %d\n", path, static_cast<int>(back.size()),
               static_cast<int>(want));
        return 0;
    }
    if (back[0] != type || std::memcmp(back.data() + 1, data, want - 1) != 0) {
        OruLog(1, "Backup: %s check err\n", path);
        ::unlink(host.c_str());
        return 0;
    }
    OruLog(1, "Backup: %s ok\n", path);
    return 1;
}

// 0 means either a type outside 16 to 30 or one with no version recorded.
uint32_t ProcUpdate_InstalledVersion(int type) {
    return type >= 16 && type <= 30 ? LoadVersions()[type] : 0;
}

// Firmware update: update mode on a port, the frame decoder and the installer.
//
// An update arrives as one frame: type byte (bit 7: body encrypted, bits 0-6:
// update file type 16-30), the frame length L and its complement (big-endian),
// the body and a CRC-24Q of the body as sent.  The decoder collects it, checks
// it, decrypts it and has the installer put it in place; it reports with $BDAWS
// sentences on the update port.  Every installed body is authenticated: it ends
// with a signature block
//     board model (8 bytes, ASCII, NUL-padded), version (32-bit big-endian),
//     DER ECDSA P-256 signature, the signature's length (16-bit big-endian), "SIG2"
// where the signature is over SHA-256 of the type byte (bits 0-6), the content,
// the model and the version.  It is checked with the public key file of the
// setting "update.verify_key" before anything is installed; the model must be
// the one of this board's hardware type (any model on board type 0) and the
// version must not be older than the one installed last for the type (for a
// bundle: for the bundle and for each of its entries' types), unless the
// setting "update.allow_downgrade" is 1.  The versions installed are kept in
// "/tffs0/update_versions".
//
// The final sentence is 10/L/1/burn status: 1 installed, 2 the firmware does
// not match this board (its "HWVer=" text or its signed model), 0 refused or
// failed otherwise (no key, a bad or missing signature block, an older
// version, a failed write).  Update mode is left with the failure sentence
// 10/0/0/0 when no byte has arrived for "update.timeout_s" seconds (default 60),
// and when, a whole time-out after the frame's first byte or later, the frame's
// bytes of the last time-out came below "update.min_bytes_per_s" (default 512,
// about half of what a 9600-baud line carries), whatever length it declares.
//
// Settings (never traced or sent): "update.aes_key", "update.aes_iv" (32
// hexadecimal digits each), "update.verify_key" (PEM public key file, host path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HalState;

constexpr int MAX_APP_LEN = 8388608;          // the frame buffer, and 1 + the largest L
constexpr int UPDATE_BUNDLE_MAX = 13631488;   // largest decompressed bundle
constexpr int UPDATE_TIMEOUT_DEFAULT_S = 60;  // update mode without a byte
constexpr int UPDATE_MIN_RATE_DEFAULT = 512;  // bytes a second a frame must at least come at
constexpr const char* UPDATE_VERSIONS_PATH = "/tffs0/update_versions";

// ---- update mode and the frame decoder ----
// Enters update mode for a port (port id of the port's command language, -1 for
// an update by FTP) and its output target; 0 entered, -1 refused or failed.
int ProcUpdate_Init(HalState* hal, int port, int target);
// Feeds received bytes; how many it took (all, or up to and including the last
// byte of a completed or rejected frame).  backup: keep SD-card copies.
int ProcUpdate_Update(HalState* hal, const uint8_t* bytes, int count, int backup);
// Leaves update mode; nothing when no update runs.
void ProcUpdate_Reset(HalState* hal);
// The receiver state goes away: an update of it ends at once (buffers freed,
// the time-out watch ended) without undoing the board steps of update mode.
void ProcUpdate_Release(HalState* hal);
// Seconds without a byte after which update mode is left ("update.timeout_s",
// 1-86400, default UPDATE_TIMEOUT_DEFAULT_S).
int ProcUpdate_TimeoutSeconds();
// The minimum byte rate of a frame over a time-out's window ("update.min_bytes_per_s",
// 1-MAX_APP_LEN, default UPDATE_MIN_RATE_DEFAULT).
int ProcUpdate_MinByteRate();

// One progress or result sentence.
struct BdawsRecord {
    int32_t kind;  // 11 progress, 10 final
    double a, b, c;
};
// Writes one $BDAWS sentence to the target; its length.
int output_bdaws(int target, const BdawsRecord* record);
// The progress sentence as at the end of ProcUpdate_Update: skipped within 1 s of
// the last report unless forced; -1 when it sent the stalled form (b = 1), else 0.
int SendUpdateAws(int target, int stalled, int force);

// 1 when the last frame that reached the installer was installed, 0 when it was
// refused or its install failed, -1 when no frame completed since update mode
// was entered.
int ProcUpdate_LastInstall();

// Where the sentences go (default: the output layer's ProcPackDist_WriteData);
// null restores the default.
using UpdateSentenceSink = void (*)(const char* data, int count, int target);
void ProcUpdate_SetSentenceSink(UpdateSentenceSink sink);
// The steps update mode took on the board (interrupts, watchdog, test mode, task
// priorities, pin multiplexing), in order, since the last take.
std::vector<std::string> ProcUpdate_TakeTrail();

// ---- installation ----
// Installs a checked frame (from its length field on); 1 installed, 0 failed.
int NandBurn(int type, uint8_t* frame, int backup);
// Installs one file of types 16-28; 1 / 0.
int FlashProg(int type, const uint8_t* content, int length);
// 1 when the firmware suits this board.
int ProcUpdate_isFirmwareMatch(const uint8_t* data, int length);
// The type byte and length bytes of data into the physical window; 1 / 0.
int ProcUpdate_CopyFS2Ram(int type, int length, const uint8_t* data);
// Keeps the SD-card copy of a type 29 or 30 frame; 1 when a matching copy exists
// or was written.
int ProcUpdate_FirmwareBackup(int type, int length, const uint8_t* data);
// The version installed last for an update file type (0 when none is recorded).
uint32_t ProcUpdate_InstalledVersion(int type);

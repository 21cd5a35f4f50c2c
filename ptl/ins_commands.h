// Parsers of the INS commands and the records they fill, and the content of
// the INSCONFIG log (InsConfigReport), which the INS-output codec reads.
// Each parser takes the line, its length, the record (cleared by the caller)
// and the error text; -1 read, -2 refused with the message, -4 no argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct InsTranslationRequest {
    int32_t type;      // row of m_pTransType
    double offset[3];  // m
    double sd[3];      // m
    int32_t frame;     // 0 IMUBODY, 1 VEHICLE
};
static_assert(std::is_standard_layout_v<InsTranslationRequest>);

struct InsRotationRequest {
    int32_t type;     // 0 RBV, 1 USER
    double angle[3];  // degrees, x y z
    double sd[3];     // degrees
};
static_assert(std::is_standard_layout_v<InsRotationRequest>);

struct InsCalibrateRequest {
    int32_t type;     // row of m_pCalibType
    int32_t trigger;  // row of m_pCalibTrig
    double value;     // angle limit, degrees (0.5 by default)
};

struct InsSwitchRequest {  // INSAUTOMEASURE, SETINSUPDATE, INSCALIREADY
    int32_t which;
    int32_t on;
};

struct InsAxisRequest {
    int32_t axis[3];
};

struct InsCenterRequest {
    double xyz[3];
};

// One lever arm or rotation of the INSCONFIG content.
struct InsConfigTranslation {
    uint32_t type;  // row of m_pTransType
    uint32_t frame;
    double offset[3];  // m
    double sd[3];
    uint32_t source;
};
struct InsConfigRotation {
    uint32_t type;    // 0 RBV, 1 USER
    uint32_t frame;   // 0
    double angle[3];  // degrees, x y z
    double sd[3];
    uint32_t source;
};

// The INSCONFIG content, in the order of the log's fields.
struct InsConfigReport {
    uint32_t imuType;
    uint8_t mapping;   // 0
    uint8_t alignVel;  // initial alignment velocity, 0.1 m/s
    uint16_t heaveWindow;
    uint32_t profile;       // row of m_pProfile
    uint32_t updates;       // enabled updates in the bit layout of the INS logs
    uint32_t alignMode;     // row of m_pAlignMode
    uint32_t fixedText[2];  // 0: the ASCII log prints fixed texts here
    uint32_t reserved0;
    uint8_t reserved1[2];
    uint16_t reserved2;
    int32_t reserved3[6];
    uint32_t translationCount;  // 4 + enabled odometer wheels
    InsConfigTranslation translation[10];
    uint32_t rotationCount;  // 2
    InsConfigRotation rotation[10];
};
static_assert(std::is_standard_layout_v<InsConfigReport> && std::is_trivially_copyable_v<InsConfigReport>);
static_assert(offsetof(InsConfigReport, alignVel) == 5 && offsetof(InsConfigReport, heaveWindow) == 6 &&
              offsetof(InsConfigReport, profile) == 8 && offsetof(InsConfigReport, translationCount) == 60 &&
              offsetof(InsConfigReport, translation) == 64);

int NVTGetInsTranslation(const char* line, int length, void* record, char* error);
int NVTGetInsRotation(const char* line, int length, void* record, char* error);
int NVTGetALIGNMENTVEL(const char* line, int length, void* record, char* error);    // NumberRecord
int NVTGetCALIBRATIONVEL(const char* line, int length, void* record, char* error);  // NumberRecord
int NVTGetINSCALIBRATE(const char* line, int length, void* record, char* error);
int NVTGetINSPROFILE(const char* line, int length, void* record, char* error);      // WordRecord
int NVTGetINSSELFCHECK(const char* line, int length, void* record, char* error);    // WordRecord
int NVTGetINSAUTOMEASURE(const char* line, int length, void* record, char* error);  // InsSwitchRequest
int NVTGetSETINSUPDATE(const char* line, int length, void* record, char* error);    // InsSwitchRequest
int NVTGetSETINSTYPE(const char* line, int length, void* record, char* error);  // WordRecord: type (row - 1)
int NVTGetALIGNMENTMODE(const char* line, int length, void* record, char* error);  // WordRecord
int NVTGetINSAXIS(const char* line, int length, void* record, char* error);
int NVTGetINSCENTER(const char* line, int length, void* record, char* error);
int NVTGetINSTHRESHOLDS(const char* line, int length, void* record, char* error);  // WordRecord
int NVTGetINSCALIREADY(const char* line, int length, void* record, char* error);   // InsSwitchRequest
// One ON/OFF word (RAWIMUOUT, INSIGNOREGNSS): WordRecord.
int NVTGetParamOnOff(const char* line, int length, void* record, char* error);

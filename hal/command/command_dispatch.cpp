/*
 * Turns one received command line into an action and a text reply. The line's name selects a row
 * of kCommandTable, and the row's shape decides how it runs: settings go through a parser, a
 * setter and an optional printer, actions call one function, and no-effect commands are only
 * checked. decode_novatelCmdWith prepares the reply buffer, DecodeLine runs the row, and
 * respondInstruct puts the acknowledgement ahead of text already in the reply. Line ends are made
 * uniform last. The table is indexed directly by the number NVTGetFrameID returns, so its rows
 * must keep the order of the command names.
 */
#include "hal/command/command_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hal/command/command_settings.h"
#include "hal/command/ins_commands.h"
#include "hal/command/maint_commands.h"
#include "hal/command/port_commands.h"
#include "hal/command/state.h"
#include "ptl/noeffect_commands.h"
#include "runtime/trace.h"

// Row by row in the order of the command names.  The rows of the command
// families built later stay pending (they answer like KAVEX) until then; the
// comment names each row's family.
// clang-format off
const CommandEntry kCommandTable[kCommandNum] = {
    {.name = "LOG", .shape = kShapeLogFamily, .restrictedOk = 1, .action = ProcCmd_Log},  // 0
    {.name = "UNLOG", .shape = kShapeLogFamily, .action = ProcCmd_Unlog},  // 1
    {.name = "UNLOGALL", .shape = kShapeLogFamily, .action = ProcCmd_UnlogAll},  // 2
    {.name = "RESET", .shape = kShapeCustom, .action = ProcCmd_Reset},  // 3: maintenance
    {.name = "FRESET", .shape = kShapeCustom, .action = ProcCmd_FReset},  // 4: maintenance
    {.name = "ADJUST1PPS", .shape = kShapeSetting, .parser = NVTGetADJUST1PPS, .setter = port_rows::Adjust1Pps, .printer = LogAdjust1PPS},  // 5: PPS and frequency output
    {.name = "ASSIGN", .shape = kShapeSetting, .parser = NVTGetASSIGN, .setter = settings_rows::AssignRow},  // 6: satellite selection
    {.name = "ASSIGNALL", .shape = kShapeSetting, .parser = NVTGetASSIGNALL, .setter = settings_rows::AssignAllRow},  // 7: satellite selection
    {.name = "", .shape = kShapePending},  // 8: reserved, matches no word
    {.name = "AVRSMOOTH", .shape = kShapeSetting, .parser = NVTGetSmoothWindows, .setter = settings_rows::AvrSmooth, .printer = LogAvrSmooth},  // 9: RTK and solution
    {.name = "BDSECUTOFF", .shape = kShapeSetting, .parser = NVTGetSystemECUTOFF, .setter = settings_rows::Elevation},  // 10: satellite selection
    {.name = "BESTVELTYPE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<11>},  // 11: accepted without effect
    {.name = "CHECKCLKBIAS", .shape = kShapeSetting, .parser = NVTGetCHECKCLKBIAS, .setter = settings_rows::CheckClkBias, .printer = LogCheckClkBias},  // 12: RTK and solution
    {.name = "CNOUPDATE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<13>},  // 13: accepted without effect
    {.name = "COM", .shape = kShapeCustom, .action = port_rows::Com},  // 14: ports
    {.name = "DATADECODESIGNAL", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<15>},  // 15: accepted without effect
    {.name = "DATUM", .shape = kShapeNoEffect, .parser = NVTGetDATUM},  // 16: position and models
    {.name = "DGPSEPHEMDELAY", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<17>},  // 17: accepted without effect
    {.name = "DGPSTXID", .shape = kShapeSetting, .parser = NVTGetDGPSTXID, .setter = settings_rows::DgpsTxId, .printer = LogDGPSTXID},  // 18: RTK and solution
    {.name = "DIFFCODEBIASCONTROL", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<19>},  // 19: accepted without effect
    {.name = "DHCPCONFIG", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<20>},  // 20: accepted without effect
    {.name = "DLLTIMECONST", .shape = kShapeNoEffect, .parser = NVTGetDLLTIMECONST},  // 21: position and models
    {.name = "DNSCONFIG", .shape = kShapeSetting, .parser = NVTGetDnsConfig, .setter = port_rows::Dns},  // 22: network services
    {.name = "DUALANTENNAALIGN", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<23>},  // 23: accepted without effect
    {.name = "DUALANTENNAPOWER", .shape = kShapeSetting, .parser = NVTGetDUALANTENNAPOWER, .setter = settings_rows::DualAnt, .printer = LogSingleAntMode},  // 24: RTK and solution
    {.name = "DYNAMICS", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<25>},  // 25: accepted without effect
    {.name = "ECHO", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<26>},  // 26: accepted without effect
    {.name = "ECUTOFF", .shape = kShapeSetting, .parser = NVTGetBDSECUTOFF, .setter = settings_rows::Elevation, .printer = LogElvThreshold},  // 27: satellite selection
    {.name = "ELEVATIONCUTOFF", .shape = kShapeSetting, .parser = NVTGetELEVATIONCUTOFF, .setter = settings_rows::ElevationF},  // 28: satellite selection
    {.name = "ENURESETTHRESHOLD", .shape = kShapeSetting, .parser = NVTGetENURESETTHRESHOLD, .setter = settings_rows::EnuThreshold, .printer = LogEnuResetThreshold},  // 29: RTK and solution
    {.name = "EXTERNALCLOCK", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<30>},  // 30: accepted without effect
    {.name = "FIX", .shape = kShapeSetting, .parser = NVTGetFIX, .setter = settings_rows::Fix},  // 31: position and models
    {.name = "FIXPOSDATUM", .shape = kShapeSetting, .parser = NVTGetFIXPOSDATUM, .setter = settings_rows::FixPosDatum},  // 32: position and models
    {.name = "FORCEGLOL2CODE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<33>},  // 33: accepted without effect
    {.name = "FORCEGPSL2CODE", .shape = kShapeNoEffect, .parser = NVTGetFORCEGPSL2CODE},  // 34: position and models
    {.name = "FREQUENCYOUT", .shape = kShapeSetting, .parser = NVTGetFreqOut, .setter = port_rows::FreqOut, .printer = LogFreqOut},  // 35: PPS and frequency output
    {.name = "GENERATEDIFFCORRECTIONS", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<36>},  // 36: accepted without effect
    {.name = "GENERATERTKCORRECTIONS", .shape = kShapeCustom, .action = ProcCmd_GenerateRtkCorrections},  // 37: RTK and solution
    {.name = "GGAQUALITY", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<38>},  // 38: accepted without effect
    {.name = "GLIDEINITIALIZATIONPERIOD", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<39>},  // 39: accepted without effect
    {.name = "GLOECUTOFF", .shape = kShapeSetting, .parser = NVTGetSystemECUTOFF, .setter = settings_rows::Elevation},  // 40: satellite selection
    {.name = "GLOMODEAR", .shape = kShapeSetting, .parser = NVTGetGLOMODEAR, .setter = settings_rows::GloModear, .printer = LogGloModear},  // 41: RTK and solution
    {.name = "GPSREFWEEK", .shape = kShapeSetting, .parser = NVTGetGPSREFWEEK, .setter = settings_rows::RefWeek, .printer = LogCtlGPSRefWeek},  // 42: position and models
    {.name = "HDTOUTTHRESHOLD", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<43>},  // 43: accepted without effect
    {.name = "HEADINGOFFSET", .shape = kShapeSetting, .parser = NVTGetHEADINGOFFSET, .setter = settings_rows::HeadingOffset, .printer = LogHeadingOffset},  // 44: RTK and solution
    {.name = "HEADINGVEL", .shape = kShapeSetting, .parser = NVTGetHEADINGVEL, .setter = settings_rows::HeadingVel, .printer = LogHeadingVel},  // 45: RTK and solution
    {.name = "ICOMCONFIG", .shape = kShapeCustom, .action = port_rows::IComConfig},  // 46: ports
    {.name = "INTERFACEMODE", .shape = kShapeCustom, .restrictedOk = 1, .action = port_rows::InterfaceMode},  // 47: ports
    {.name = "IOCONFIG", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<48>},  // 48: accepted without effect
    {.name = "IONOCONDITION", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<49>},  // 49: accepted without effect
    {.name = "IPCONFIG", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetIPConfig, .setter = port_rows::IpConfigRow},  // 50: network services
    {.name = "LEDCONFIG", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<51>},  // 51: accepted without effect
    {.name = "LOCKOUT", .shape = kShapeSetting, .parser = NVTGetLOCKOUT, .setter = settings_rows::LockOutRow},  // 52: satellite selection
    {.name = "LOCKOUTSYSTEM", .shape = kShapeSetting, .parser = NVTGetLOCKOUTSYSTEM, .setter = settings_rows::LockOutSysRow},  // 53: satellite selection
    {.name = "MAGVAR", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<54>},  // 54: accepted without effect
    {.name = "MODEL", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<55>},  // 55: accepted without effect
    {.name = "MOVINGBASESTATION", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<56>},  // 56: accepted without effect
    {.name = "NFSCONFIG", .shape = kShapeSetting, .parser = NVTGetNFSConfig, .setter = port_rows::Nfs},  // 57: network services
    {.name = "FTPCONFIG", .shape = kShapeSetting, .parser = NVTGetFTPConfig, .setter = port_rows::Ftp},  // 58: network services
    {.name = "NMEATALKER", .shape = kShapeSetting, .parser = NVTGetNMEATalker, .setter = port_rows::NmeaTalker},  // 59: ports
    {.name = "NMEAVERSION", .shape = kShapeSetting, .parser = NVTGetNMEAVersion, .setter = port_rows::NmeaVersion},  // 60: ports
    {.name = "NTRIPCONFIG", .shape = kShapeCustom, .action = port_rows::NtripConfigRow},  // 61: ports
    {.name = "NTRIPSOURCETABLE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<62>},  // 62: accepted without effect
    {.name = "NVMRESTORE", .shape = kShapeSilentAction, .action = ProcCmd_NvmRestore},  // 63: maintenance
    {.name = "OUTPUTFIXDELAY", .shape = kShapeSetting, .parser = NVTGetSmoothWindows, .setter = settings_rows::FixDelay, .printer = LogOutputFixDelay},  // 64: RTK and solution
    {.name = "OUTPUTSOURCE", .shape = kShapeSetting, .parser = NVTGetOUTPUTSOURCE, .setter = settings_rows::OutputSource, .printer = LogOutputSource},  // 65: RTK and solution
    {.name = "PDPFILTER", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<66>},  // 66: accepted without effect
    {.name = "PDPMODE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<67>},  // 67: accepted without effect
    {.name = "PDPVELOCITYOUT", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<68>},  // 68: accepted without effect
    {.name = "POSAVE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<69>},  // 69: accepted without effect
    {.name = "POSMODE", .shape = kShapeSetting, .parser = NVTGetPOSMODE, .setter = settings_rows::PosMode, .printer = LogPosMode},  // 70: RTK and solution
    {.name = "POSSMOOTH", .shape = kShapeSetting, .parser = NVTGetSmoothWindows, .setter = settings_rows::PosSmooth, .printer = LogPosSmooth},  // 71: RTK and solution
    {.name = "POSTIMEOUT", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<72>},  // 72: accepted without effect
    {.name = "PPSCONTROL", .shape = kShapeSetting, .parser = NVTGetPPSCTRL, .setter = port_rows::PpsControl},  // 73: PPS and frequency output
    {.name = "PPSCONTROL2", .shape = kShapeSetting, .parser = NVTGetPPSCTRL2, .setter = port_rows::PpsControl},  // 74: PPS and frequency output
    {.name = "PROFILE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<75>},  // 75: accepted without effect
    {.name = "PSRDIFFSOURCE", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<76>},  // 76: accepted without effect
    {.name = "QUALITYCHECK", .shape = kShapeCustom, .action = ProcCmd_QualityCheck},  // 77: RTK and solution
    {.name = "QUALITYLEVEL", .shape = kShapeSetting, .parser = NVTGetQualityLevel, .setter = maint_rows::QualityLevel, .printer = LogQualityLevel},  // 78: maintenance
    {.name = "QZSSECUTOFF", .shape = kShapeSetting, .parser = NVTGetSystemECUTOFF, .setter = settings_rows::Elevation},  // 79: satellite selection
    {.name = "REBOOT", .shape = kShapeCustom, .action = ProcCmd_Reboot},  // 80: maintenance
    {.name = "REDIRECTCONSOLE", .shape = kShapeCustom, .action = ProcCmd_RedirectConsole},  // 81: maintenance
    {.name = "RTKCOMMAND", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<82>},  // 82: accepted without effect
    {.name = "RTKDYNAMICS", .shape = kShapeNoEffect, .parser = NVTGetRTKDYNAMICS},  // 83: RTK and solution
    {.name = "RTKELEVMASK", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<84>},  // 84: accepted without effect
    {.name = "RTKQUALITYLEVEL", .shape = kShapeNoEffect, .parser = NVTGetRTKQUALITYLEVEL},  // 85: RTK and solution
    {.name = "RTKTIMEOUT", .shape = kShapeSetting, .parser = NVTGetRTKTIMEOUT, .setter = settings_rows::RtkTimeOut, .printer = LogRTKTimeOut},  // 86: RTK and solution
    {.name = "RTKTYPE", .shape = kShapeSetting, .parser = NVTGetRTKTYPE, .setter = settings_rows::RtkType, .printer = LogRTKType},  // 87: RTK and solution
    {.name = "SAVECONFIG", .shape = kShapeAction, .restrictedOk = 1, .action = ProcCmd_SaveConfig},  // 88: maintenance
    {.name = "SAVEETHERNETDATA", .shape = kShapeAction, .action = port_rows::SaveEthernet},  // 89: network services
    {.name = "SAVEEPHDATA", .shape = kShapeAction, .action = ProcCmd_SaveEphData},  // 90: maintenance
    {.name = "SBASECUTOFF", .shape = kShapeSetting, .parser = NVTGetSystemECUTOFF, .setter = settings_rows::Elevation},  // 91: satellite selection
    {.name = "SBASTIMEOUT", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<92>},  // 92: accepted without effect
    {.name = "SELECTCHANCONFIG", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<93>},  // 93: accepted without effect
    {.name = "SEND", .shape = kShapeCustom, .action = port_rows::Send},  // 94: ports
    {.name = "SENDHEX", .shape = kShapeCustom, .action = port_rows::SendHex},  // 95: ports
    {.name = "SERIALCONFIG", .shape = kShapeCustom, .action = port_rows::Com},  // 96: ports
    {.name = "SETAPPROXPOS", .shape = kShapeNoEffect, .parser = NVTGetSETAPPROXPOS},  // 97: position and models
    {.name = "SETAPPROXTIME", .shape = kShapeNoEffect, .parser = NVTGetSETAPPROXTIME},  // 98: position and models
    {.name = "SETBASERECEIVERTYPE", .shape = kShapeNoEffect, .parser = NVTGetSETBASERECEIVERTYPE},  // 99: position and models
    {.name = "SETBASELINE", .shape = kShapeSetting, .parser = NVTGetSETBASELINE, .setter = settings_rows::BaseLine, .printer = LogBaseLine},  // 100: RTK and solution
    {.name = "SETBESTPOSCRITERIA", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<101>},  // 101: accepted without effect
    {.name = "SETGLOIFB", .shape = kShapeCustom, .action = ProcCmd_SetGloIfb},  // 102: position and models
    {.name = "SETGNSSIFB", .shape = kShapeCustom, .action = ProcCmd_SetGnssIfb},  // 103: position and models
    {.name = "SETIONOARGS", .shape = kShapeSetting, .parser = NVTGetSETIONOARGS, .setter = settings_rows::IonoArgs, .printer = LogIonoArgs},  // 104: position and models
    {.name = "SETIONOTYPE", .shape = kShapeNoEffect, .parser = NVTGetSETIONOTYPE},  // 105: position and models
    {.name = "SETROVERID", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<106>},  // 106: accepted without effect
    {.name = "SETTESTMODE", .shape = kShapeSetting, .parser = NVTGetSetTestMode, .setter = maint_rows::TestMode, .printer = LogTestMode},  // 107: maintenance
    {.name = "SETCHECKMODE", .shape = kShapeSetting, .parser = NVTGetSetCheckMode, .setter = maint_rows::CheckMode, .printer = LogCheckMode},  // 108: maintenance
    {.name = "SETPROBEOUT", .shape = kShapeSetting, .parser = NVTGetONOFF, .setter = maint_rows::ProbeOut, .printer = LogProbeOut},  // 109: maintenance
    {.name = "SETAUTOSELFCHECK", .shape = kShapeSetting, .parser = NVTGetSetAutoSelfCheck, .setter = maint_rows::AutoSelfCheck, .printer = LogAutoSelfCheck},  // 110: maintenance
    {.name = "SETTROPOMODEL", .shape = kShapeNoEffect, .parser = NVTGetSETTROPOMODEL},  // 111: position and models
    {.name = "SETUTCLEAPSECONDS", .shape = kShapeNoEffect, .parser = NVTGetSETUTCLEAPSECONDS},  // 112: position and models
    {.name = "SNRCUTOFF", .shape = kShapeSetting, .parser = NVTGetSNRCUTOFF, .setter = settings_rows::Snr, .printer = LogSnrThreshold},  // 113: satellite selection
    {.name = "TRACKSV", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<114>},  // 114: accepted without effect
    {.name = "TRACELEVEL", .shape = kShapeSetting, .parser = NVTGetTraceLevel, .setter = maint_rows::TraceLevel, .printer = LogTraceLevel},  // 115: maintenance
    {.name = "UNASSIGN", .shape = kShapeSetting, .parser = NVTGetUNASSIGN, .setter = settings_rows::UnAssignRow},  // 116: satellite selection
    {.name = "UNASSIGNALL", .shape = kShapeSetting, .parser = NVTGetUNASSIGNALL, .setter = settings_rows::UnAssignAllRow},  // 117: satellite selection
    {.name = "UNLOCKOUT", .shape = kShapeSetting, .parser = NVTGetLOCKOUT, .setter = settings_rows::UnLockOutRow},  // 118: satellite selection
    {.name = "UNLOCKOUTALL", .shape = kShapeAction, .action = ProcCmd_UnlockoutAll},  // 119: satellite selection
    {.name = "UNLOCKOUTSYSTEM", .shape = kShapeSetting, .parser = NVTGetLOCKOUTSYSTEM, .setter = settings_rows::UnLockOutSysRow},  // 120: satellite selection
    {.name = "USERDATUM", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<121>},  // 121: accepted without effect
    {.name = "USEREXPDATUM", .shape = kShapeNoEffect, .parser = NVTGetNoEffect<122>},  // 122: accepted without effect
    {.name = "VELSMOOTH", .shape = kShapeSetting, .parser = NVTGetSmoothWindows, .setter = settings_rows::VelSmooth, .printer = LogVelSmooth},  // 123: RTK and solution
    {.name = "WORKFREQS", .shape = kShapeCustom, .action = ProcCmd_WorkFreqs},  // 124: rates and SET
    {.name = "CANCONFIG", .shape = kShapeSetting, .parser = NVTGetCANPortConfig, .setter = port_rows::CanConfig},  // 125: CAN and odometer
    {.name = "J1939CONFIG", .shape = kShapeSetting, .parser = NVTGetCANNodeConfig, .setter = port_rows::J1939Config},  // 126: CAN and odometer
    {.name = "CCOMCONFIG", .shape = kShapeCustom, .action = port_rows::CComConfig},  // 127: CAN and odometer
    {.name = "DMICONFIG", .shape = kShapeSetting, .parser = NVTGetDMIConfig, .setter = port_rows::DmiConfigRow, .printer = LogDMIConfig},  // 128: CAN and odometer
    {.name = "RAWDMI", .shape = kShapeCustom, .action = port_rows::RawDmi},  // 129: CAN and odometer
    {.name = "SETINSTRANSLATION", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetInsTranslation, .setter = ins_rows::Translation, .printer = LogInsTranslation},  // 130: INS
    {.name = "SETINSROTATION", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetInsRotation, .setter = ins_rows::Rotation, .printer = LogInsRotation},  // 131: INS
    {.name = "SETALIGNMENTVEL", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetALIGNMENTVEL, .setter = ins_rows::AlignmentVel, .printer = LogAlignmentVel},  // 132: INS
    {.name = "INSCALIBRATE", .shape = kShapeCustom, .action = ProcCmd_InsCalibrate},  // 133: INS
    {.name = "SETINSPROFILE", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSPROFILE, .setter = ins_rows::Profile, .printer = LogInsProfile},  // 134: INS
    {.name = "INSSELFCHECK", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSSELFCHECK, .setter = ins_rows::SelfCheck, .printer = LogInsSelfCheck},  // 135: INS
    {.name = "INSAUTOMEASURE", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSAUTOMEASURE, .setter = ins_rows::AutoMeasure, .printer = LogInsAutoMeasure},  // 136: INS
    {.name = "SETINSUPDATE", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetSETINSUPDATE, .setter = ins_rows::Update, .printer = LogInsUpdate},  // 137: INS
    {.name = "SETINSTYPE", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetSETINSTYPE, .setter = ins_rows::Type, .printer = LogInsType},  // 138: INS
    {.name = "SETALIGNMENTMODE", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetALIGNMENTMODE, .setter = ins_rows::AlignmentMode, .printer = LogAlignmentMode},  // 139: INS
    {.name = "SETINSAXIS", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSAXIS, .setter = ins_rows::Axis, .printer = LogInsAxis},  // 140: INS
    {.name = "SETINSCENTER", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSCENTER, .setter = ins_rows::Center, .printer = LogInsCenter},  // 141: INS
    {.name = "SETCALIBRATIONVEL", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetCALIBRATIONVEL, .setter = ins_rows::CalibrationVel, .printer = LogCalibrationVel},  // 142: INS
    {.name = "INSTHRESHOLDS", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSTHRESHOLDS, .setter = ins_rows::Thresholds, .printer = LogInsThresholds},  // 143: INS
    {.name = "RAWIMUOUT", .shape = kShapeSetting, .parser = NVTGetParamOnOff, .setter = ins_rows::RawImuOut, .printer = LogRawImuOut},  // 144: INS
    {.name = "INSIGNOREGNSS", .shape = kShapeSetting, .parser = NVTGetParamOnOff, .setter = ins_rows::IgnoreGnss, .printer = LogINSIGNOREGNSS},  // 145: INS
    {.name = "INSZUPT", .shape = kShapeAction, .action = ProcCmd_InsZupt},  // 146: INS
    {.name = "INSCALIREADY", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetINSCALIREADY, .setter = ins_rows::CaliReady, .printer = LogINSCALIREADY},  // 147: INS
    {.name = "INSRESET", .shape = kShapeAction, .action = ProcCmd_InsReset},  // 148: INS
    {.name = "KAVEX", .shape = kShapeRefused},  // 149
    {.name = "BITINVERSE", .shape = kShapeNoEffect, .parser = NVTGetBITINVERSE},  // 150: position and models
    {.name = "CORS", .shape = kShapeSetting, .parser = NVTGetCORS, .setter = settings_rows::Cors},  // 151: RTK and solution
    {.name = "TRANS", .shape = kShapeSetting, .parser = NVTGetTRANS, .setter = port_rows::Trans, .printer = LogTrans},  // 152: ports
    {.name = "SET", .shape = kShapeSetting, .parser = NVTGetSET, .setter = settings_rows::Set},  // 153: rates and SET
    {.name = "SETSTORAGEDEV", .shape = kShapeSetting, .parser = NVTGetSETSTORAGEDEV, .setter = maint_rows::StorageDev, .printer = LogStorageDev},  // 154: maintenance
    {.name = "GETNFSFILE", .shape = kShapeSilentAction, .action = ProcCmd_GetNfsFile},  // 155: maintenance
    {.name = "WIND", .shape = kShapeCustom, .action = port_rows::Wind},  // 156: ports
    {.name = "SETBOARDINFO", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetBoardInfo, .setter = settings_rows::BoardInfoRow, .printer = LogBoardInfo},  // 157: board information
    {.name = "BOARDTEST", .shape = kShapeCustom, .action = ProcCmd_BoardTest},  // 158: maintenance
    {.name = "PING", .shape = kShapeSetting, .setterMsgInReply = 1, .parser = NVTGetPing, .setter = port_rows::Ping},  // 159: network services
    {.name = "SHIFT2MID", .shape = kShapeSetting, .parser = NVTGetSHIFT2MID, .setter = maint_rows::Shift2Mid, .printer = LogShift2Mid},  // 160: maintenance
    {.name = "DATAOPT", .shape = kShapeCustom, .action = ProcCmd_DataOpt},  // 161: maintenance
    {.name = "FTPC", .shape = kShapeCustom, .action = ProcCmd_Ftpc},  // 162: maintenance
    {.name = "BIST", .shape = kShapeCustom, .action = ProcCmd_Bist},  // 163: maintenance
    {.name = "SETIMUFILTER", .shape = kShapeSetting, .parser = NVTGetONOFF, .setter = maint_rows::ImuFilter, .printer = LogImuFilter},  // 164: maintenance
    {.name = "EC20", .shape = kShapeSetting, .parser = NVTGetEC20, .setter = port_rows::Ec20, .printer = LogEC20},  // 165: network services
    {.name = "CANCOM", .shape = kShapeSetting, .parser = NVTGetCANCOM, .setter = port_rows::CanCom, .printer = LogCANCOM},  // 166: CAN and odometer
};
// clang-format on

namespace {

// Writes the error reply and yields the matching code, so a caller can leave with one return. Text
// already in the reply stays behind the error line if there is room, as respondInstruct adds in
// front.
int Error(const CommandCall& c, const char* text) {
    respondInstruct(c.reply, kRespondError, c.port, text);
    return eNvtERR;
}

// Runs a setting row. The parser fills the record from the line, the setter applies it, and the
// acknowledgement is written last because respondInstruct places it ahead of whatever the printer
// or setter has put into the reply.
int RunSetting(const CommandEntry& e, const CommandCall& c) {
    // Untyped storage shared by the parser and setter of one row: both must mean the same
    // structure, it must fit in kCommandRecord bytes, and it may need at most 8-byte alignment.
    // Nothing here checks that. It starts zeroed, so a field the parser does not write reads as 0.
    alignas(8) unsigned char record[kCommandRecord] = {};
    if (!e.parser) return Error(c, "");
    const int parsed = e.parser(c.line, c.length, record, c.error);
    if (parsed == eNvtERR) return Error(c, c.error);
    // The parser reports a command without arguments, which is a query: the printer writes the
    // current setting and the setter is not called. A row without a printer answers with the plain
    // acknowledgement.
    if (parsed == eNvtEMPTY) {
        if (e.printer) e.printer(c.reply);
        respondInstruct(c.reply, kRespondOk, c.port, "");
        return eNvtEMPTY;
    }
    if (e.setter && e.setter(record, c.error, c.reply) == eNvtERR) {
        // Rows with setterMsgInReply have setters that explain a failure in the reply itself, so
        // that text is kept and the error line goes in front of it. For the other rows the
        // explanation is in the error buffer.
        if (e.setterMsgInReply) {
            respondInstruct(c.reply, kRespondError, c.port, "");
        } else {
            // Empties the reply first; otherwise respondInstruct would keep text the setter had
            // begun as if it belonged to the error.
            c.reply[0] = 0;
            respondInstruct(c.reply, kRespondError, c.port, c.error);
        }
        return eNvtERR;
    }
    respondInstruct(c.reply, kRespondOk, c.port, "");
    return parsed;
}

// Every line of a reply ends CR LF: printers that end a line with a bare LF get
// the CR added.  A reply that would outgrow its buffer keeps its whole lines only.
void EndLinesWithCrLf(char* reply, int replySize) {
    // Works in two passes inside the same buffer: count the LFs that lack a CR, then shift the
    // text towards the end and insert the CRs on the way. "a\nb\r\n" holds 5 bytes with one bare
    // LF and grows to the 6 bytes of "a\r\nb\r\n".
    const size_t held = strnlen(reply, static_cast<size_t>(replySize));
    size_t bare = 0;
    for (size_t i = 0; i < held; ++i)
        if (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r')) ++bare;
    // Text that already ends its lines properly is left untouched, whatever its length.
    if (bare == 0) return;
    size_t keep = held;  // bytes of the original kept
    size_t grown = held + bare;
    // The comparison includes equality because the terminator needs a byte too. With a replySize
    // of 8, "ab\ncd\n" would grow from 6 to 8 bytes, so the line "cd" is dropped and "ab\r\n"
    // remains. If not even the first line fits, keep reaches 0 and the reply ends up empty.
    while (grown >= static_cast<size_t>(replySize) && keep > 0) {
        // Drop the last line (the text after the previous LF).
        size_t cut = keep - 1;
        while (cut > 0 && reply[cut - 1] != '\n') --cut;
        // The dropped line's bare LFs no longer need a CR, so they leave the count; grown would
        // otherwise be too large and the shift below would not end at the start of the buffer.
        for (size_t i = cut; i < keep; ++i)
            if (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r')) --bare;
        keep = cut;
        grown = keep + bare;
    }
    // The terminator goes to the final length before the bytes move. When lines were dropped, it
    // also cuts them off.
    reply[grown] = 0;
    size_t to = grown;
    // Goes from the back so that no byte is overwritten before it has been read. The write
    // position leads the read position by the number of CRs still to insert, and the two meet once
    // the first bare LF is done. In "a\nb\r\n" the LF at index 1 moves to 2 and its CR lands at 1.
    for (size_t from = keep; from-- > 0;) {
        reply[--to] = reply[from];
        if (reply[from] == '\n' && (from == 0 || reply[from - 1] != '\r')) reply[--to] = '\r';
    }
}

// Runs one line in a fixed order: find the name, apply the restriction, require the line end, then
// act by shape. An unknown name is therefore answered with an error even on a restricted port or
// before the line is complete.
int DecodeLine(HalCommandState* hal, const CommandEntry* table, const char* line, int length, int port,
               int target, char* reply, int replySize, int restricted) {
    char error[kNvtErrorText] = {};
    const int row = NVTGetFrameID(line, length, error);
    // Bundles the arguments for the row's functions. It points at the caller's line and reply and
    // at the local error buffer, so an action must not keep it after returning.
    CommandCall call{line, length, port, target, reply, replySize, error, row, hal};
    if (row < 0) return Error(call, error);
    const CommandEntry& e = table[row];
    // On a restricted port only rows marked restrictedOk run; in kCommandTable these are LOG,
    // INTERFACEMODE and SAVECONFIG. The others are dropped without any reply text, unlike an
    // unknown name.
    if (restricted && !e.restrictedOk) return eNvtERR;
    // A line without its LF is not run. Below 128 bytes it returns eNvtNOLF, which sets an
    // unfinished line apart from a bad one; from 128 bytes on it is an error. A 40-byte piece
    // gives eNvtNOLF, a 128-byte one eNvtERR, and neither writes a reply.
    if (line[length - 1] != '\n') return length < 128 ? eNvtNOLF : eNvtERR;
    // Only the command's name: a line may carry settings such as passwords.
    trace(2, "[Novatel]:%s;", NVTGetFrameStr(row));

    switch (e.shape) {
        case kShapeSetting:
            return RunSetting(e, call);
        // This shape returns eNvtERR after a successful action too, so the outcome shows in the
        // reply text and not in the returned code. A row without an action is answered as an
        // error.
        case kShapeAction: {
            const int r = e.action ? e.action(call) : eNvtERR;
            if (r == eNvtERR) return Error(call, error);
            respondInstruct(reply, kRespondOk, port, "");
            return eNvtERR;
        }
        // Nothing is acknowledged here and the action's result is ignored, so any reply text has
        // to come from the action itself.
        case kShapeSilentAction:
            if (e.action) e.action(call);
            return eNvtERR;
        case kShapeNoEffect: {
            // The record only gives the parser somewhere to write and is then discarded. Parsing
            // still matters, since malformed arguments get an error while well-formed ones are
            // acknowledged without changing anything. A row without a parser accepts any
            // arguments.
            alignas(8) unsigned char record[kCommandRecord] = {};
            const int r = e.parser ? e.parser(line, length, record, error) : eNvtOK;
            if (r == eNvtERR) return Error(call, error);
            respondInstruct(reply, kRespondOk, port, "");
            return r;
        }
        // These actions write their whole reply, acknowledgement included, and their return code
        // is passed on unchanged. Only a row without an action is answered here.
        case kShapeLogFamily:
        case kShapeCustom:
            return e.action ? e.action(call) : Error(call, "");
        // Refused and pending rows, and any shape not listed above, get an error line without a
        // reason.
        case kShapeRefused:
        case kShapePending:
        default:
            return Error(call, "");
    }
}

}  // namespace

// Takes the table as a parameter so that another set of rows can be run through the same steps.
// Such a table needs a row for each number NVTGetFrameID can return, as the index is not checked
// against its size.
int decode_novatelCmdWith(const CommandEntry* table, const char* line, int length, int port, int target,
                          char* reply, int replySize, int restricted) {
    // respondInstruct is not told the buffer's size and may use kReplyMin bytes of it, so a
    // smaller buffer is turned away. The reply stays untouched in this case.
    if (!table || !reply || replySize < kReplyMin) return eNvtERR;
    // A command writes its reply as text from the start of the buffer and
    // nothing reads past the text's end, so the buffer is cleared only as far as
    // the calling task's earlier replies in it reached (all of it the first time).
    thread_local const char* lastReply = nullptr;
    // Number of bytes at the start of the buffer that may hold old text. It is kept per task
    // together with the buffer's address, so it knows nothing of what another task writes there;
    // tasks should not share a reply buffer.
    thread_local int reach = 0;
    // A different buffer has unknown contents, so it is cleared in full. Alternating between two
    // buffers therefore clears the whole of each one at each change.
    if (reply != lastReply) {
        lastReply = reply;
        reach = replySize;
    }
    // The smaller value is used because the same buffer may come back with a smaller size than in
    // the call that set reach.
    std::memset(reply, 0, static_cast<size_t>(std::min(reach, replySize)));
    const int r = DecodeLine(CommandState(GetGlobalHal()), table, line, length, port, target, reply,
                             replySize, restricted);
    // Measured before the line ends are fixed: that step can drop lines and shorten the text, yet
    // the dropped bytes stay in the buffer behind the new terminator.
    const int written = static_cast<int>(strnlen(reply, static_cast<size_t>(replySize)));
    EndLinesWithCrLf(reply, replySize);
    // The longer of the two lengths counts, plus one for the terminator, but not beyond the
    // buffer. A 10-byte reply that gains two CRs becomes 12 bytes and gives a reach of 13. One cut
    // from 600 bytes to 580 gives 601, so the next call clears the dropped tail as well.
    reach = std::min(replySize,
                     std::max(written, static_cast<int>(strnlen(reply, static_cast<size_t>(replySize)))) + 1);
    return r;
}

int decode_novatelCmd(const char* line, int length, int port, int target, char* reply, int replySize,
                      int restricted) {
    return decode_novatelCmdWith(kCommandTable, line, length, port, target, reply, replySize, restricted);
}

// Builds the acknowledgement in a local buffer and puts it in front of the text already in the
// reply, which lets a printer run first and still have its output follow the acknowledgement. With
// a port name of COM1, "X\r\n" becomes "<OK\r\n[COM1]\r\nX\r\n". A null reply is ignored.
void respondInstruct(char* reply, int kind, int port, const char* text) {
    if (!reply) return;
    char prompt[kReplyMin];
    int n = 0;
    switch (kind) {
        case kRespondOk:
            n = std::snprintf(prompt, sizeof prompt, "<OK\r\n[%s]\r\n", GetEECHOStr(port));
            break;
        case kRespondError:
            n = std::snprintf(prompt, sizeof prompt, "<ERROR:%s\r\n[%s]\r\n", text ? text : "",
                              GetEECHOStr(port));
            break;
        case kRespondPrompt:
            n = std::snprintf(prompt, sizeof prompt, "<PROMPT:%s\r\n[%s]\r\n", text ? text : "",
                              GetEECHOStr(port));
            break;
        // An unknown kind leaves the reply as it was.
        default:
            return;
    }
    if (n <= 0) return;
    // snprintf returns the length the full text would have had, not what it stored. A long error
    // text can exceed the buffer, so the count is cut back to the bytes really there before it is
    // used for copying.
    if (n >= static_cast<int>(sizeof prompt)) n = static_cast<int>(sizeof prompt) - 1;
    // The scan stops at kReplyMin, the only size this function can rely on, so held never exceeds
    // it even when the caller's buffer is larger.
    const size_t held = strnlen(reply, kReplyMin);
    // If the old text plus the acknowledgement and terminator would not fit in kReplyMin bytes,
    // the acknowledgement replaces the old text instead of being joined to a cut-off piece of it.
    // A printer's output that long is lost from the reply, so long output has to come from a
    // command that does not pass through here afterwards.
    if (held == 0 || held + static_cast<size_t>(n) >= static_cast<size_t>(kReplyMin)) {
        std::memcpy(reply, prompt, static_cast<size_t>(n));
        reply[n] = 0;
        return;
    }
    // Source and target overlap, which memmove allows and memcpy does not. The extra byte carries
    // the terminator along, so the acknowledgement is then copied in without one of its own.
    std::memmove(reply + n, reply, held + 1);
    std::memcpy(reply, prompt, static_cast<size_t>(n));
}

void OutputRespond() {}

// The receiver's two FTP connections to the configured server (the FTPCONFIG
// address and port of HalState::eth): raw-data upload and firmware download.
// Passwords: the settings "ftp.rawdata_password" and "ftp.firmware_password"
// (never traced or sent but in the login).
#pragma once

// Selector: non-zero the raw-data connection, 0 the firmware connection.
int ProcFTPC_Open(int selector);
int ProcFTPC_Close(int selector);
int ProcFTPC_GetFileSize(int selector, const char* remote);
int ProcFTPC_PutFile(int selector, const char* localDir, const char* local, const char* remote, int resume);
int ProcFTPC_GetFile(int selector, const char* localDir, const char* local, const char* remote);
int ProcFTPC_UploadFile(const char* local, const char* remote, int resume);
// Downloads this board's firmware file and feeds it to the firmware update; 0
// when a frame was installed, -1 otherwise.  Result lines go to the reply text.
int ProcFTPC_UpdateFirmware(int ignored, int target, char* reply);
int ProcFTPC_conout(void* ignored, const char* text, int length);

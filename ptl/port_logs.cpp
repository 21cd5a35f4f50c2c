/*
 * Turns records of IP, serial, network and CAN port settings, recorded data sets and a reference
 * position into log text, and pieces of stored files into binary frames. The text functions check
 * their arguments first, then append to a LogText over the caller's buffer. A nonzero form gives
 * one comma-separated log closed by a trailer; zero gives lines for reading and returns the length
 * so far. The file encoder writes header, body and closing in that order, since the body starts
 * where the header ended.
 */
#include "ptl/port_logs.h"

#include <cstdio>

#include "ptl/command_tables.h"
#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

namespace {

// Tested before a LogText exists, so a refusal leaves the caller's buffer untouched. The capacity
// must reach MAX_NOVATEL_FRAME_LEN however short the log would be.
bool Refused(const char* out, int size, const LogHeaderInfo* hd, const void* rec) {
    return !out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !rec;
}

// Takes the codes of the receiver state's settings, 1 odd and 2 even. The command record
// SerialPortConfig numbers them the other way round (1 E, 2 O), so its value must be converted
// before it comes here.
char ParityLetter(uint8_t p) {
    return p == 1 ? 'O' : p == 2 ? 'E' : 'N';
}

const char* Mode(int32_t m) {
    return GetInterfaceFormatStr(m);
}

// The caller supplies what follows the closing quote: a comma inside a log, a space or line end in
// the listing, nothing after the last item.
void Quad(LogText& t, const uint8_t* a, const char* after) {
    t.add("\"%u.%u.%u.%u\"%s", a[0], a[1], a[2], a[3], after);
}

// Both upper bounds are needed: list->count tells how many sets are filled, and kRawDataListMax
// keeps the index inside the array should the count be larger. With a count of 3, numbers 0 to 2
// pass.
bool ValidNumber(int32_t number, const RawDataList* list) {
    return number >= 0 && number < list->count && number < kRawDataListMax;
}

}  // namespace

int PtlNovatelOut_SetIPSTATUSA(char* out, int size, const LogHeaderInfo* hd, const IpStatusRecord* rec,
                               int form) {
    if (Refused(out, size, hd, rec)) return 0;
    LogText t = LogText::Framed(out, size, hd, "IPSTATUSA", "IPSTATUS", form);
    // Both counts are clamped to the record's array sizes before they are printed or limit a loop.
    // A dnsCount of 6 is reported as 4, with four addresses.
    const uint32_t nIf = rec->interfaceCount <= 1 ? rec->interfaceCount : 1;
    const uint32_t nDns = rec->dnsCount <= kIpStatusDnsMax ? rec->dnsCount : kIpStatusDnsMax;
    if (form) {
        t.add("%d,", static_cast<int>(nIf));
        for (uint32_t i = 0; i < nIf; ++i) {
            const IpInterfaceEntry& e = rec->iface[i];
            t.add("%s,", e.kind == 0 ? "ETHA" : "ETHB");
            Quad(t, e.address, ",");
            Quad(t, e.netmask, ",");
            Quad(t, e.gateway, ",");
        }
        if (nDns > 0) {
            t.add("%d,", static_cast<int>(nDns));
            // The last address gets no comma because close() is used here, not
            // closeReplacingLast(). Two servers end the body as 2,"a","b" and none as a bare 0.
            for (uint32_t i = 0; i < nDns; ++i) Quad(t, rec->dns[i], i + 1 < nDns ? "," : "");
        } else {
            t.add("%d", 0);
        }
        return t.close();
    }
    t.add("<     %d\r\n", static_cast<int>(nIf));
    for (uint32_t i = 0; i < nIf; ++i) {
        const IpInterfaceEntry& e = rec->iface[i];
        t.add("<          %s ", e.kind == 0 ? "ETHA" : "ETHB");
        Quad(t, e.address, " ");
        Quad(t, e.netmask, " ");
        Quad(t, e.gateway, "\r\n");
    }
    t.add("<     %d\r\n", static_cast<int>(nDns));
    for (uint32_t i = 0; i < nDns; ++i) {
        t.add("<         ");
        Quad(t, rec->dns[i], "\r\n");
    }
    return t.length();
}

int PtlNovatelOut_SetCOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const ComConfigEntry* e,
                                int count, int form) {
    // A count of 0 is valid and gives a log without entries, but the entry pointer must be
    // non-null even then.
    if (Refused(out, size, hd, e) || count < 0) return 0;
    if (form) {
        LogText t = LogText::Framed(out, size, hd, "COMCONFIGA", "COMCONFIG", form);
        t.add("%d,", count);
        for (int i = 0; i < count; ++i)
            t.add("%s,%u,%c,%d,%d,%s,%s,", GetEECHOStr(e[i].portId), e[i].baud, ParityLetter(e[i].parity),
                  e[i].dataBits, e[i].stopBits, Mode(e[i].inMode), Mode(e[i].outMode));
        // The count and every entry end with a comma, so there is one for the trailer to replace
        // even when count is 0.
        return t.closeReplacingLast();
    }
    LogText t{out, size};
    for (int i = 0; i < count; ++i)
        t.add("%s %u %c %d %d IN:%s OUT:%s\r\n", GetEECHOStr(e[i].portId), e[i].baud,
              ParityLetter(e[i].parity), e[i].dataBits, e[i].stopBits, Mode(e[i].inMode), Mode(e[i].outMode));
    return t.length();
}

int PtlNovatelOut_SetICOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const IComConfigEntry* e,
                                 int count, int form) {
    if (Refused(out, size, hd, e) || count < 0) return 0;
    // An end point may fill its 96 bytes without a terminator, so it is copied with a length limit
    // into a buffer one byte longer. The next call on the same thread overwrites the text, so use
    // it at most once per add().
    auto endPoint = [](const IComConfigEntry& x) {
        static thread_local char text[kNetEndPointLen + 1];
        std::snprintf(text, sizeof text, "%.*s", kNetEndPointLen, x.net.endPoint);
        return text;
    };
    if (form) {
        LogText t = LogText::Framed(out, size, hd, "ICOMCONFIGA", "ICOMCONFIG", form);
        t.add("%d,", count);
        for (int i = 0; i < count; ++i)
            t.add("%s,%s,%s,%s,%s,", GetEECHOStr(e[i].portId), GetNetProtocol(e[i].net.protocol),
                  endPoint(e[i]), Mode(e[i].inMode), Mode(e[i].outMode));
        return t.closeReplacingLast();
    }
    LogText t{out, size};
    for (int i = 0; i < count; ++i)
        t.add("%s %s %s IN:%s OUT:%s \r\n", GetEECHOStr(e[i].portId), GetNetProtocol(e[i].net.protocol),
              endPoint(e[i]), Mode(e[i].inMode), Mode(e[i].outMode));
    return t.length();
}

int PtlNovatelOut_SetCCOMCONFIGA(char* out, int size, const LogHeaderInfo* hd, const CComConfigEntry* e,
                                 int count, int form) {
    if (Refused(out, size, hd, e) || count < 0) return 0;
    LogText t = form ? LogText::Framed(out, size, hd, "CCOMCONFIGA", "CCOMCONFIG", form) : LogText{out, size};
    if (form) t.add("%d,", count);
    for (int i = 0; i < count; ++i) {
        const CComConfigEntry& c = e[i];
        const char* port = GetEECHOStr(c.portId);
        // Only the low byte of protocol selects the name row; higher bits are dropped.
        const char* ptl = GetCANPtlName(c.protocol & 0xFF);
        // Nodes are stored from 0 and shown from 1, so node 0 prints as NODE1. A negative node
        // means none.
        if (c.node >= 0) {
            if (form)
                t.add("%s,NODE%d,%s,%u,%u,%2X,%s,%s,", port, c.node + 1, ptl, c.pgn, c.priority,
                      c.sourceAddress, Mode(c.inMode), Mode(c.outMode));
            else
                t.add("%s NODE%d %11s %6u %u %2X  IN:%-8s OUT:%-8s \r\n", port, c.node + 1, ptl, c.pgn,
                      c.priority, c.sourceAddress, Mode(c.inMode), Mode(c.outMode));
        } else if (form) {
            // Without a node, fixed zeros stand in for the stored PGN, priority and source
            // address, which keeps eight columns in either case.
            t.add("%s,%s,%s,%d,%d,%d,%s,%s,", port, "NONE", "NONE", 0, 0, 0, Mode(c.inMode), Mode(c.outMode));
        } else {
            t.add("%s %-5s %11s %6d %d %2d  IN:%-8s OUT:%-8s \r\n", port, "NONE", "NONE", 0, 0, 0,
                  Mode(c.inMode), Mode(c.outMode));
        }
    }
    if (form) return t.closeReplacingLast();
    return t.length();
}

int PtlNovatelOut_SetDATAOPTLISTA(char* out, int size, const LogHeaderInfo* hd, const DataOptRequest* r,
                                  int count, const RawDataList* list, int form) {
    // Requests may be null when count is 0, but the list is required regardless.
    if (Refused(out, size, hd, list) || count < 0 || (count > 0 && !r)) return 0;
    LogText t = LogText::Framed(out, size, hd, "DATAOPTLISTA", "DATAOPTLIST", form);
    if (form) {
        t.add("%d,", count);
        for (int i = 0; i < count; ++i) {
            // An invalid number ends with a comma like a valid entry: a line
            // feed would break the one-line log.
            if (ValidNumber(r[i].number, list))
                t.add("%d,%.32s,%.32s,", r[i].number, list->entry[r[i].number].start,
                      list->entry[r[i].number].end);
            else
                t.add("%d,Invalid,Invalid,", r[i].number);
        }
        return t.closeReplacingLast();
    }
    t.add("<     %d\r\n", count);
    t.add("List  Start                 End\n");
    for (int i = 0; i < count; ++i) {
        // The number is checked before it indexes the list. An invalid one still gets a row, so
        // the rows match the count printed above.
        if (ValidNumber(r[i].number, list))
            t.add("%2d    %.32s   %.32s\n", r[i].number, list->entry[r[i].number].start,
                  list->entry[r[i].number].end);
        else
            t.add("%2d    Invalid file num\n", r[i].number);
    }
    return t.length();
}

int PtlNovatelOut_SetRAWDATALISTA(char* out, int size, const LogHeaderInfo* hd, int count,
                                  const RawDataList* list, int form) {
    // Refused() does not fit here, because a null list is allowed when count is 0 or negative. A
    // count of -1 is printed as it is and both loops are skipped.
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || (count > 0 && !list)) return 0;
    if (count > kRawDataListMax) count = kRawDataListMax;
    LogText t = LogText::Framed(out, size, hd, "RAWDATALISTA", "RAWDATALIST", form);
    if (form) {
        t.add("%d,", count);
        // Start and end texts may fill all 32 bytes without a terminator, hence the precision in
        // the format.
        for (int i = 0; i < count; ++i) t.add("%d,%.32s,%.32s,", i, list->entry[i].start, list->entry[i].end);
        return t.closeReplacingLast();
    }
    t.add("<     %d\r\n", count);
    t.add("List  Start                 End\n");
    for (int i = 0; i < count; ++i)
        t.add("%2d    %.32s   %.32s\n", i, list->entry[i].start, list->entry[i].end);
    return t.length();
}

int PtlNovatelOut_SetRefStationA(char* out, int size, const LogHeaderInfo* hd, const double* xyz, int form) {
    if (Refused(out, size, hd, xyz)) return 0;
    if (!form) {
        LogText t{out, size};
        t.add("RefStation: %.3lf %.3lf %.3lf\r\n", xyz[0], xyz[1], xyz[2]);
        return t.length();
    }
    LogText t = LogText::Framed(out, size, hd, "REFSTATIONA", "REFSTATION", form);
    t.add("%.3lf,%.3lf,%.3lf", xyz[0], xyz[1], xyz[2]);
    return t.close();
}

int PtlNovatelOut_SetKXFILE(uint8_t* out, int size, const LogHeaderInfo* hd, const KxFileChunk* piece) {
    // The length test comes last because it reads through piece, which the tests before it have
    // shown to be non-null.
    if (!out || !(size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && piece) || piece->length > kKxFileChunk) {
        OruLogTrace(
            0, __FILE__, __LINE__, "%s",
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && (pFile != NULL))");
        return -97;
    }
    // The header length comes back in bits, so it is divided by 8 to give the offset at which the
    // body starts.
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    if (bits < 0) return -97;
    WireWriter w{out, size, bits / 8};
    w.u32(piece->fileType).u32(piece->chunkCount).u32(piece->chunkNumber).u32(piece->length);
    w.bytes(piece->data, static_cast<int>(piece->length));
    // Tested once after all the writes, so a body that did not fit is refused before the frame is
    // closed.
    if (!w.ok) return -97;
    return PtlNovatelOut_CloseB(out, w.n, size, hd->isShort);
}

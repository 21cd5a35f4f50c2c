// The $-sentence command handler: checks a sentence's checksum and acts on CTR
// (request code 10 with a sub-code other than 2 starts a firmware update on the
// port).  It never replies.
#pragma once

// 0 handled or ignored, -1 refused (checksum or unreadable CTR).  The reply
// buffer, when given, is left empty.
int decode_nmeaCmd(const char* line, int length, int port, int target, char* reply, int replySize);

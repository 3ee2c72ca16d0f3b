#pragma once
// A FreeTDS connection that must be encrypted also checks whom it encrypts for. FreeTDS
// verifies a server's certificate only when given trusted certificates ("ca file"), and
// it reads those from a freetds.conf server section alone: a connection text naming the
// server with SERVER= reads no freetds.conf. So the station writes a freetds.conf of its
// own in its runtime folder (host, port, the trusted certificates and the name check,
// never a login or password), names it by FREETDSCONF, and connects with Servername=.

#include "platform/db/settings.h"

#include <QString>

namespace platform::dbdetail {

// Whether a FreeTDS connection text (placeholders filled, credentials not yet added) asks
// for encryption that must be verified (Encryption=require).
bool RequiresVerifiedServer(const QString& text);

// The text with SERVER=, PORT= and ADDRESS= replaced by Servername= of a section written
// for that server into the station's freetds.conf, with caFile (empty: the system's trusted
// certificates) and the certificate's name checked against the server's. Raises
// EOleException E_FAIL when the text names its server otherwise (DSN=, Servername=), the
// server or the file cannot be written into the section safely, or the file cannot be read.
QString WithVerifiedServer(const QString& text, const QString& caFile);

// The freetds.conf the station writes (empty until the first such connection).
QString StationFreeTdsConf();

} // namespace platform::dbdetail

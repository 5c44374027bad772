/*
 * Defines the logging category "kq.link" that the link's messages are written under.
 */
#include "link/LinkLog.h"

Q_LOGGING_CATEGORY(lcLink, "kq.link")

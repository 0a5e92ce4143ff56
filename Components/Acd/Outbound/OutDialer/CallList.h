// The outbound call list: a client adds one outbound request to a distributor queue outside
// the campaign model. The number is checked as a campaign request's is (the campaign's
// do-not-call lists and the dialling rights of its trustee) before the session is opened.
#pragma once
#include "Platform/Com/Unknown.h"

namespace KELvo::Outbound {

Platform::HRESULT CreateOutboundCallList(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Outbound

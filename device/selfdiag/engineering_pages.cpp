// The pages Veta makes but its sheet does not show: the configuration page with its access-code
// gate, the About page with the trace list, the 802.11b page. The test build puts them on the
// sheet and brings the host link in on the port it was given.
#include "device/selfdiag/self_diag_dlg.h"

void CSelfDiagDlg::MakeEngineeringPages() {
    m_pConfigPage = std::make_unique<CConfigPage>();
    m_pConfigPage->SetHost(this);
    if (!m_bEngineering) return;
    m_sheet.AddPage(m_pConfigPage.get());
    if (m_pAboutPage) m_sheet.AddPage(m_pAboutPage.get());
    // One 802.11b tab: the Far-East one on a Japanese, Korean or Chinese system.
    CWireless2Base* radio = IsFarEastLanguage(GetSystemDefaultLangID()) ? m_pWireless2FarEast.get()
                                                                        : m_pWireless2.get();
    if (radio) m_sheet.AddPage(radio);
    if (!m_strHostPort.empty() && m_pCompPage) m_pCompPage->SetHostLinkPort(m_strHostPort);
}

#pragma once

// A pseudo-terminal standing in for COM1, the General tab's initial port.

#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <string>

namespace kvl::test {

class PortFixture
{
public:
    PortFixture() { m_folder.link(1, m_terminal.slavePath()); }

    std::string received()
    {
        const QByteArray bytes = m_terminal.received();
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }

    PseudoTerminal &terminal() { return m_terminal; }

private:
    PortFolder m_folder;
    PseudoTerminal m_terminal;
};

} // namespace kvl::test

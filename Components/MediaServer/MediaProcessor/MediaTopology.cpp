#include "Components/MediaServer/MediaProcessor/MediaTopology.h"

#include "Components/MediaServer/MediaProcessor/Node.h"

CMediaTopology::~CMediaTopology()
{
    MPCommand command;
    while (m_commands.dequeue(command))
        if (command.kind == kReconfigure && command.target != nullptr)
            static_cast<CNode*>(command.target)->Release();
}

int CMediaTopology::postReconfigure(CNode* node)
{
    node->AddRef();
    if (!m_commands.enqueue(MPCommand{1, nullptr, kReconfigure, node})) {
        node->Release();
        return 8;
    }
    return 0;
}

int CMediaTopology::processCommand()
{
    int result = 0;
    MPCommand command;
    while (m_commands.dequeue(command)) {
        switch (command.kind) {
        case kReconfigure: {
            auto* node = static_cast<CNode*>(command.target);
            node->onReconfig();
            node->Release();
            break;
        }
        default:
            break;
        }
    }
    return result;
}

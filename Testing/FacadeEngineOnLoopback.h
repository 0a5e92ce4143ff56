// A facade engine for the clients under test: the accessor class and a facade factory
// registered in this process (the factory below DeskGate), the engine started on a free
// loopback port with the scripted sign-on package. Everything is revoked and stopped when
// the object goes.
#pragma once
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScriptedSecurityPackage.h"

#include <stdexcept>
#include <string>

namespace Testing {

class FacadeEngineOnLoopback {
public:
    // factoryText is the factory's class id in registry form, as clients send it.
    // package is the engine's sign-on package: the scripted one, or "Negotiate" for the
    // run's directory domain.
    FacadeEngineOnLoopback(const Platform::CLSID& factory, std::u16string_view factoryText, Platform::CreatorFn create,
                           const std::string& package = ScriptedSecurityPackage::kName)
        : package_(ScriptedSecurityPackage::Register())
    {
        Register(KELvo::CLSID_RemoteAccessor, &Platform::CreatorOf<KELvo::RemoteLink::CRemoteAccessor>, &accessorCookie_);
        Register(factory, create, &factoryCookie_);
        Platform::Registry::Key key;
        if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                .Create(KELvo::SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(factoryText)), key) != 0)
            throw std::runtime_error("the factory's DeskGate key cannot be made");
        engine_ = KELvo::RemoteLink::CCAFacadeEngine::Make();
        auto& server = static_cast<KELvo::RemoteLink::CRemoteAccessor*>(engine_->Accessor())->Server();
        server.package = package;
        server.port = 0;
        if (engine_->Start(0) != Platform::S_OK) throw std::runtime_error("the facade engine does not start");
        port_ = server.BoundPort();
    }
    ~FacadeEngineOnLoopback()
    {
        engine_->Stop();
        engine_ = nullptr;
        Platform::CoRevokeClassObject(accessorCookie_);
        Platform::CoRevokeClassObject(factoryCookie_);
    }
    FacadeEngineOnLoopback(const FacadeEngineOnLoopback&) = delete;
    FacadeEngineOnLoopback& operator=(const FacadeEngineOnLoopback&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    static void Register(const Platform::CLSID& clsid, Platform::CreatorFn create, Platform::DWORD* cookie)
    {
        if (Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                            Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                            cookie) != Platform::S_OK)
            throw std::runtime_error("a class object cannot be registered");
    }

    std::shared_ptr<ScriptedSecurityPackage> package_;
    Platform::DWORD accessorCookie_ = 0, factoryCookie_ = 0;
    Platform::ComPtr<KELvo::RemoteLink::CCAFacadeEngine> engine_;
    std::uint16_t port_ = 0;
};

} // namespace Testing

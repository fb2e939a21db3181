/*
 * Tests the OpenGL buffer objects and the mesh buffer object that keeps one buffer per mesh
 * component. The fixture fills a 100-vertex interleaved buffer with a known byte pattern. GPUBytes
 * reads back what OpenGL really holds, and Packed builds the bytes a single-attribute upload
 * should produce; most checks compare the two. Compressed frames come from the frame compression
 * double. The last test runs worker threads whose GL work only completes when the main thread
 * calls CheckSynchronize. TearDown fails any test that leaves a GL error pending.
 */
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.Context.Buffers.OpenGL.h"
#include "Korvane.Context.GLES.Windows.h"
#include "FrameCompressionDouble.h"
#include "Platform.Threads.h"
#include "TestHelpers.h"

using namespace korvane;

namespace {
using test::MessageOf;
using test::Owned;

// Bytes that OpenGL holds for a buffer object.
std::vector<uint8_t> GPUBytes(TBufferObject* b)
{
    // The size is asked of OpenGL itself rather than of the object, so a push that never reached
    // the GPU shows up as a mismatch.
    GLint size = 0;
    // Reading through GL_COPY_READ_BUFFER leaves the array and element-array bindings, which the
    // code under test checks, untouched.
    glBindBuffer(GL_COPY_READ_BUFFER, b->Handle());
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A zero-sized buffer is not read at all, so an emptied buffer gives an empty vector with no
    // GL call.
    if (size > 0) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
    // Resetting the copy-read binding to 0 keeps this helper from leaving state behind for the
    // next check.
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

class Buffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test here issues GL calls, so without a context there is nothing to test.
        ASSERT_TRUE(TKorvaneContext::IsContextAvailable());
        // 100 vertices of 40 bytes: position, normal, two texture coordinate sets.
        FVertices = std::make_unique<TVertexBuffer>(
            TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                           TVertexFormat::TexCoord1},
            100);
        // The pattern i*13+1 wraps every 256 bytes and never repeats within a 40-byte vertex. For
        // example, byte 0 is 1, byte 1 is 14 and byte 20 is 5 (261 mod 256). An attribute read at
        // the wrong offset therefore gives different bytes.
        auto* p = static_cast<uint8_t*>(FVertices->Buffer());
        for (int64_t i = 0; i < FVertices->Size(); ++i) p[i] = uint8_t(i * 13 + 1);
    }
    // This check runs after every test, so any GL call that fails silently still fails the test.
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

    // Concatenates attribute f of each vertex in order, which is the layout a single-component
    // push should upload. For example, Vertex is 12 bytes times 100 vertices, giving 1200 bytes.
    std::vector<uint8_t> Packed(TVertexFormat f)
    {
        std::vector<uint8_t> bytes;
        const size_t width = size_t(VertexFormatSize(f));
        for (int i = 0; i < FVertices->Length(); ++i) {
            const auto* p = static_cast<const uint8_t*>(FVertices->Attribute(f, i));
            bytes.insert(bytes.end(), p, p + width);
        }
        return bytes;
    }

    // Packing and compression come from the double.
    test::TFrameCompressionDoubleScope FFrames;
    std::unique_ptr<TVertexBuffer> FVertices;
};
} // namespace

TEST_F(Buffers, BindingIsGuarded)
{
    // Creation goes through the class reference, so the test also proves that the reference points
    // at the OpenGL implementation.
    ASSERT_EQ(BufferObjectClass, &TOpenGLBufferObject::ClassInfo());
    Owned<TBufferObject> b(BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr));
    EXPECT_EQ(b->ClassName(), "TOpenGLBufferObject");
    EXPECT_NE(b->Handle(), 0u);
    EXPECT_EQ(b->Size(), 0);
    // Unbinding before any bind is refused rather than ignored.
    EXPECT_EQ(MessageOf([&] { b->Unbind(); }), "failed to unbind - buffer object not bound");
    // Bind returns the buffer's size, which is 0 before anything has been pushed.
    EXPECT_EQ(b->Bind(), 0);
    EXPECT_EQ(MessageOf([&] { b->Bind(); }), "failed to bind - buffer object already bound");
    const std::vector<uint8_t> data(64, 7);
    b->Push(data.data(), 64);
    b->Unbind();
    EXPECT_EQ(b->Bind(), 64); // the size of the last push
    // Pushing a null pointer with length 0 empties the buffer, both in Size and on the GPU.
    b->Push(nullptr, 0);
    b->Unbind();
    EXPECT_EQ(b->Size(), 0);
    EXPECT_TRUE(GPUBytes(b.get()).empty());

    EXPECT_EQ(BufferUsageToGL(TBufferUsage::DynamicDraw), static_cast<uint32_t>(GL_DYNAMIC_DRAW));
    EXPECT_EQ(BufferBindingTargetToGL(TBufferBindingTarget::Uniform), static_cast<uint32_t>(GL_UNIFORM_BUFFER));
    // Values outside the enumerations map to 0 instead of throwing.
    EXPECT_EQ(BufferBindingTargetToGL(static_cast<TBufferBindingTarget>(10)), 0u);
    EXPECT_EQ(BufferAccessModeToGL(TBufferAccessMode::WriteOnly), static_cast<uint32_t>(GL_WRITE_ONLY));
    EXPECT_EQ(BufferUsageToGL(static_cast<TBufferUsage>(9)), 0u);
}

TEST_F(Buffers, MeshComponentsHoldOneAttributeEach)
{
    // A new mesh object defaults to triangles and a line width of 1.
    Owned<TMeshBufferObject> m(new TMeshBufferObject());
    EXPECT_EQ(m->Kind, TKorvanePrimitivesKind::Triangles);
    EXPECT_EQ(m->LineWidth, 1.0f);

    // Each component gets its own buffer object. All takes the whole interleaved buffer, while the
    // others take only their attribute.
    m->PushData(TMeshBufferComponent::Vertex, FVertices.get());
    m->PushData(TMeshBufferComponent::TexCoord1, FVertices.get());
    m->PushData(TMeshBufferComponent::All, FVertices.get());
    struct Case {
        TMeshBufferComponent Component;
        intptr_t Size;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {TMeshBufferComponent::Vertex, 1200, Packed(TVertexFormat::Vertex)},
        {TMeshBufferComponent::TexCoord1, 800, Packed(TVertexFormat::TexCoord1)},
        {TMeshBufferComponent::All, 4000,
         std::vector<uint8_t>(static_cast<uint8_t*>(FVertices->Buffer()),
                              static_cast<uint8_t*>(FVertices->Buffer()) + FVertices->Size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Component));
        TBufferObject* b = m->GetComponent(c.Component);
        EXPECT_EQ(b->Size(), c.Size);
        EXPECT_EQ(GPUBytes(b), c.Bytes);
        // A push binds its buffer only for the upload and leaves it unbound afterwards.
        EXPECT_FALSE(b->Bound()); // unbound again after the push
    }

    // Components appear on request, with their targets.
    EXPECT_FALSE(m->ComponentAvailable(TMeshBufferComponent::Indices));
    // GetComponent creates a missing component on request. Indices get the element-array target
    // and the other components the array target, both with static-draw usage. After this call,
    // ComponentAvailable reports the component as present.
    EXPECT_EQ(m->GetComponent(TMeshBufferComponent::Indices)->Target(), TBufferBindingTarget::ElementArray);
    EXPECT_EQ(m->GetComponent(TMeshBufferComponent::TexCoord0)->Target(), TBufferBindingTarget::_Array);
    EXPECT_EQ(m->GetComponent(TMeshBufferComponent::Indices)->Usage(), TBufferUsage::StaticDraw);
    EXPECT_TRUE(m->ComponentAvailable(TMeshBufferComponent::Indices));

    // A vertex buffer cannot be pushed into the index component; only the pointer overload accepts
    // index data.
    EXPECT_EQ(MessageOf([&] { m->PushData(TMeshBufferComponent::Indices, FVertices.get()); }),
              "failed to push index data to mesh buffer object");
    // A null vertex buffer creates no Normal component.
    m->PushData(TMeshBufferComponent::Normal, static_cast<const TVertexBuffer*>(nullptr));
    EXPECT_FALSE(m->ComponentAvailable(TMeshBufferComponent::Normal));

    // Indices go through the pointer overload.
    const std::vector<uint32_t> indices{0, 1, 2, 2, 1, 3};
    // Six 32-bit indices make 24 bytes.
    m->PushData(TMeshBufferComponent::Indices, indices.data(), intptr_t(indices.size() * 4));
    EXPECT_EQ(m->GetComponent(TMeshBufferComponent::Indices)->Size(), 24);
}

TEST_F(Buffers, CompressedComponentsInflateToTheUploadedBytes)
{
    Owned<TMeshBufferObject> m(new TMeshBufferObject());
    // The 0 in the message is the Vertex component's number.
    EXPECT_FALSE(m->GetIsCompressed(TMeshBufferComponent::Vertex));
    EXPECT_EQ(MessageOf([&] { Owned<TMemoryStream>(m->Decompress(TMeshBufferComponent::Vertex)); }),
              "failed to decompress mesh buffer component 0 - no compressed data");
    m->SetCompressed(TMeshBufferComponent::Vertex, FFrames.Service.Compress(TVertexFormat::Vertex,
                                                                                         FVertices.get()));
    // Replacing frees the earlier stream (the leak check at exit would see it otherwise).
    m->SetCompressed(TMeshBufferComponent::Vertex, FFrames.Service.Compress(TVertexFormat::Vertex,
                                                                                         FVertices.get()));
    EXPECT_TRUE(m->GetIsCompressed(TMeshBufferComponent::Vertex));
    // Holding compressed data does not create a GPU buffer; the upload is a separate push.
    EXPECT_FALSE(m->ComponentAvailable(TMeshBufferComponent::Vertex));
    Owned<TMemoryStream> inflated(m->Decompress(TMeshBufferComponent::Vertex));
    // The inflated stream starts at position 0 and has exactly the 1200 bytes of the packed Vertex
    // attribute, so it can be pushed as is.
    EXPECT_EQ(inflated->Position(), 0);
    ASSERT_EQ(inflated->Size(), 1200);
    m->PushData(TMeshBufferComponent::Vertex, inflated->Memory(), intptr_t(inflated->Size()));
    EXPECT_EQ(GPUBytes(m->GetComponent(TMeshBufferComponent::Vertex)), Packed(TVertexFormat::Vertex));

    // ClearAll drops both the compressed stream and the GPU component.
    m->ClearAll();
    EXPECT_FALSE(m->GetIsCompressed(TMeshBufferComponent::Vertex));
    EXPECT_FALSE(m->ComponentAvailable(TMeshBufferComponent::Vertex));
}

TEST_F(Buffers, StaticBuffersAndSharing)
{
    // An object built without a shared mesh object has no static buffer, so all four static bind
    // and unbind calls throw.
    Owned<TMeshBufferObject> alone(new TMeshBufferObject());
    EXPECT_FALSE(alone->IsStaticBufferAvailable());
    EXPECT_EQ(MessageOf([&] { alone->BindStaticVertices(); }), "failed to bind vertices - static buffer not assigned");
    EXPECT_EQ(MessageOf([&] { alone->BindStaticIndices(); }), "failed to bind indices - static buffer not assigned");
    EXPECT_EQ(MessageOf([&] { alone->UnbindStaticVertices(); }),
              "failed to unbind vertices - static buffer not assigned");
    EXPECT_EQ(MessageOf([&] { alone->UnbindStaticIndices(); }),
              "failed to unbind indices - static buffer not assigned");

    Owned<TMeshBufferObject> shared(new TMeshBufferObject());
    shared->PushData(TMeshBufferComponent::All, FVertices.get());
    // The constructor argument becomes the static buffer. BindStaticVertices binds that object's
    // All buffer and returns its 4000-byte size.
    Owned<TMeshBufferObject> frame(new TMeshBufferObject(shared.get()));
    EXPECT_EQ(frame->BindStaticVertices(), 4000);
    GLint bound = 0;
    // Reads the live array binding, to confirm that the shared object's handle is what OpenGL has
    // bound.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), shared->GetComponent(TMeshBufferComponent::All)->Handle());
    frame->UnbindStaticVertices();
    // -1 reports that the static buffer has no index component, as opposed to an empty one.
    EXPECT_EQ(frame->BindStaticIndices(), -1); // no index component
    frame->UnbindStaticIndices();

    // A sharing object forgets what it shares before it goes.
    TMeshBufferObject* sharer = new TMeshBufferObject();
    // Assigning shares component objects but not the static buffer: GetComponent returns the
    // shared object's buffers, while StaticBuffer stays null.
    sharer->AssignBufferObject(shared.get());
    EXPECT_EQ(sharer->GetComponent(TMeshBufferComponent::All), shared->GetComponent(TMeshBufferComponent::All));
    EXPECT_EQ(sharer->StaticBuffer, nullptr);
    // The assignment is cleared before Free. After that, the shared All buffer must still be a
    // live GL buffer holding its 4000 bytes.
    sharer->ClearAssignedBufferObject();
    sharer->Free();
    TBufferObject* all = shared->GetComponent(TMeshBufferComponent::All);
    EXPECT_TRUE(glIsBuffer(all->Handle()));
    EXPECT_EQ(GPUBytes(all).size(), 4000u);
}

// Worker threads push and swap compressed frames while the main thread binds
// and inflates; the GL part of a worker's push runs on the main thread.
TEST_F(Buffers, WorkersPushWhileTheMainThreadBinds)
{
    // The frame shares this object's All buffer and holds its own compressed Vertex data, which
    // both threads replace and inflate.
    Owned<TMeshBufferObject> shared(new TMeshBufferObject());
    shared->PushData(TMeshBufferComponent::All, FVertices.get());
    Owned<TMeshBufferObject> frame(new TMeshBufferObject(shared.get()));
    frame->SetCompressed(TMeshBufferComponent::Vertex,
                         FFrames.Service.Compress(TVertexFormat::Vertex, FVertices.get()));

    // running counts live workers to end the main loop. failures is atomic because all three
    // threads increment it. workerError is written only from a catch.
    std::atomic<int> running{2}, failures{0};
    std::string workerError;
    // Each worker does 60 rounds. It replaces the compressed frame, inflates it, re-pushes
    // TexCoord1 and checks both sizes, comparing against 1200 and 800.
    auto work = [&](int seed) {
        try {
            for (int i = 0; i < 60; ++i) {
                frame->SetCompressed(TMeshBufferComponent::Vertex,
                                     FFrames.Service.Compress(TVertexFormat::Vertex, FVertices.get()));
                Owned<TMemoryStream> d(frame->Decompress(TMeshBufferComponent::Vertex));
                if (d->Size() != 1200) ++failures;
                frame->PushData(TMeshBufferComponent::TexCoord1, FVertices.get());
                // With seeds 0 and 5, the two workers re-push the shared All buffer on alternate
                // multiples of five (0, 10, ... and 5, 15, ...). The same bytes are pushed each
                // time, so the main thread's bind must still see 4000.
                if ((i + seed) % 10 == 0) shared->PushData(TMeshBufferComponent::All, FVertices.get());
                if (frame->GetComponent(TMeshBufferComponent::TexCoord1)->Size() != 800) ++failures;
            }
            // A failure of handed-over work reaches the worker.
            if (MessageOf([&] { Owned<TMeshBufferObject>(new TMeshBufferObject())->BindStaticIndices(); }) !=
                "failed to bind indices - static buffer not assigned")
                ++failures;
        } catch (const Exception& e) {
            workerError = e.Message();
            ++failures;
        }
        // Decremented after the catch too, so a worker that throws still lets the main loop end.
        --running;
    };
    std::thread a(work, 0), b(work, 5);
    int binds = 0;
    // Binding, unbinding and inflating go on here for as long as either worker runs.
    while (running > 0) {
        if (frame->BindStaticVertices() != 4000) ++failures;
        frame->UnbindStaticVertices();
        if (frame->GetIsCompressed(TMeshBufferComponent::Vertex)) {
            Owned<TMemoryStream> d(frame->Decompress(TMeshBufferComponent::Vertex));
            if (d->Size() != 1200) ++failures;
        }
        CheckSynchronize(1); // serve the workers, waiting briefly for their work as a frame loop would
        ++binds;
    }
    a.join();
    b.join();
    // Runs any GL work queued after the loop's last pass, before the results are read.
    CheckSynchronize();
    EXPECT_EQ(failures, 0) << workerError;
    EXPECT_GT(binds, 0);
    // After all the concurrent re-pushes, the TexCoord1 buffer on the GPU still holds exactly the
    // packed attribute.
    EXPECT_EQ(GPUBytes(frame->GetComponent(TMeshBufferComponent::TexCoord1)), Packed(TVertexFormat::TexCoord1));
}
